#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's persistent settings as its parts see them: named values in one settings key,
// each a string, a number (kept as decimal text) or a binary block of exact size. The desktop
// program backs it by its key store; the command line and tests by memory. Reads fall back to
// their defaults; a write that fails is not kept, and the callers go on without it.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::string GetString(std::string_view name, std::string_view fallback) = 0;
    virtual void SetString(std::string_view name, std::string_view value) = 0;
    // A string of a signed base-10 number; anything else gives the default.
    virtual int32_t GetNumber(std::string_view name, int32_t fallback) = 0;
    virtual void SetNumber(std::string_view name, int32_t value) = 0;
    // Exactly `size` bytes of a binary value, or none.
    virtual std::optional<std::vector<uint8_t>> GetBinary(std::string_view name, size_t size) = 0;
    virtual void SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) = 0;
};

// Settings that live as long as the object (strings, numbers as text, binary apart).
class MemorySettings : public Settings {
public:
    std::string GetString(std::string_view name, std::string_view fallback) override;
    void SetString(std::string_view name, std::string_view value) override;
    int32_t GetNumber(std::string_view name, int32_t fallback) override;
    void SetNumber(std::string_view name, int32_t value) override;
    std::optional<std::vector<uint8_t>> GetBinary(std::string_view name, size_t size) override;
    void SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) override;

    std::map<std::string, std::string, std::less<>> values;
    std::map<std::string, std::vector<uint8_t>, std::less<>> binaries;
};

// The number a settings string holds: leading white space and one sign allowed, the whole
// text consumed, at least one digit, within the signed 32-bit range.
std::optional<int32_t> ParseSettingsNumber(std::string_view text);
