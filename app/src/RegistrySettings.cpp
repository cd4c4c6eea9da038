/*
 * Reads and writes the program's settings as values of one registry key under kLocalMachine; each
 * call builds a fresh RegistryKey, so nothing is cached here and a failed write goes unreported.
 */
#include "app/RegistrySettings.h"

// Empty parts are skipped so that no doubled backslash appears: "a", "b", "" and "d" give
// software\a\b\d. An empty company takes the built-in name instead.
std::string SettingsKeyPath(std::string_view company, std::string_view application,
                            std::string_view version, std::string_view subkey) {
    std::string path = "software";
    for (std::string_view part :
         {company.empty() ? std::string_view("Kestrova") : company, application, version, subkey}) {
        if (part.empty()) continue;
        path += '\\';
        path += part;
    }
    return path;
}

RegistrySettings::RegistrySettings()
    : RegistrySettings(SettingsKeyPath("Kestrova", "Trivault", "1.0"),
                       RegistryKey::DefaultStoreFolder()) {}

RegistrySettings::RegistrySettings(std::string keyPath, std::filesystem::path storeFolder)
    : m_path(std::move(keyPath)), m_store(std::move(storeFolder)) {}

// Lives for one call, so its result code is gone afterwards; callers see just the value or the
// fallback.
RegistryKey RegistrySettings::Key() const {
    return RegistryKey(RegistryKey::Root::kLocalMachine, m_path, m_store);
}

std::string RegistrySettings::GetString(std::string_view name, std::string_view fallback) {
    return Key().GetString(name, fallback);
}

void RegistrySettings::SetString(std::string_view name, std::string_view value) {
    (void)Key().SetString(name, value);  // a setting that cannot be written is not kept
}

int32_t RegistrySettings::GetNumber(std::string_view name, int32_t fallback) {
    return Key().GetNumber(name, fallback);
}

void RegistrySettings::SetNumber(std::string_view name, int32_t value) {
    (void)Key().SetNumber(name, value);
}

// A value of another size counts as missing, because RegistryKey::GetBinary demands an exact
// match.
std::optional<std::vector<uint8_t>> RegistrySettings::GetBinary(std::string_view name,
                                                                size_t size) {
    std::vector<uint8_t> bytes(size);
    if (!Key().GetBinary(name, bytes.data(), size)) return std::nullopt;
    return bytes;
}

void RegistrySettings::SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
    (void)Key().SetBinary(name, bytes.data(), bytes.size());
}
