#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/RegistryKey.h"
#include "platform/Settings.h"

// "software\<company>\<application>\<version>[\<subkey>]": the parts joined by single "\", a
// missing company becoming "Kestrova", empty parts left out.
std::string SettingsKeyPath(std::string_view company, std::string_view application,
                            std::string_view version, std::string_view subkey = {});

// The program's settings in its key store, below the machine-wide root of the store (which is
// the user's own here: the store lives in the user's configuration folder). Every read and write
// opens the key afresh, so two instances of the program see each other's changes.
class RegistrySettings : public Settings {
public:
    // The settings key of this program: software\Kestrova\Trivault\1.0.
    RegistrySettings();
    RegistrySettings(std::string keyPath, std::filesystem::path storeFolder);

    std::string GetString(std::string_view name, std::string_view fallback) override;
    void SetString(std::string_view name, std::string_view value) override;
    int32_t GetNumber(std::string_view name, int32_t fallback) override;
    void SetNumber(std::string_view name, int32_t value) override;
    std::optional<std::vector<uint8_t>> GetBinary(std::string_view name, size_t size) override;
    void SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) override;

    const std::string& KeyPath() const { return m_path; }

private:
    RegistryKey Key() const;

    std::string m_path;
    std::filesystem::path m_store;
};
