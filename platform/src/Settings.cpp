/*
 * Keeps settings in memory in two maps, one of text and one of byte blocks; storing a name in one
 * form drops it from the other. Numbers are stored as decimal text, so reading one parses that
 * text again and gives the caller's fallback when it does not parse.
 */
#include "platform/Settings.h"

#include <cctype>
#include <cstdio>

std::optional<int32_t> ParseSettingsNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping here keeps the next multiplication far from int64 overflow. The extra 1 lets
        // 2147483648 through, since a minus sign turns it into INT32_MIN; without the sign the
        // range check after the loop refuses it.
        if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return int32_t(value);
}

std::string MemorySettings::GetString(std::string_view name, std::string_view fallback) {
    auto it = values.find(name);
    return it == values.end() ? std::string(fallback) : it->second;
}

void MemorySettings::SetString(std::string_view name, std::string_view value) {
    binaries.erase(std::string(name));
    values[std::string(name)] = std::string(value);
}

int32_t MemorySettings::GetNumber(std::string_view name, int32_t fallback) {
    auto it = values.find(name);
    if (it == values.end()) return fallback;
    return ParseSettingsNumber(it->second).value_or(fallback);
}

void MemorySettings::SetNumber(std::string_view name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(value));
    SetString(name, text);
}

std::optional<std::vector<uint8_t>> MemorySettings::GetBinary(std::string_view name, size_t size) {
    auto it = binaries.find(name);
    // A block of another length counts as absent, so a caller gets exactly the bytes it asked for
    // or nothing.
    if (it == binaries.end() || it->second.size() != size) return std::nullopt;
    return it->second;
}

void MemorySettings::SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
    values.erase(std::string(name));
    binaries[std::string(name)] = bytes;
}
