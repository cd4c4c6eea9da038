#pragma once

#include <map>
#include <string>
#include <string_view>

// The few string settings the document needs of the settings store ("LastOpenFolder",
// "LastAddFolder"). The desktop program backs it by its persistent key store; the command line
// and tests by memory. Writes may fail silently: a setting that cannot be kept is not kept.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::string GetString(std::string_view name, std::string_view fallback) = 0;
    virtual void SetString(std::string_view name, std::string_view value) = 0;
};

// Settings that live as long as the object.
class MemorySettings : public Settings {
public:
    std::string GetString(std::string_view name, std::string_view fallback) override {
        auto it = values.find(std::string(name));
        return it == values.end() ? std::string(fallback) : it->second;
    }
    void SetString(std::string_view name, std::string_view value) override {
        values[std::string(name)] = std::string(value);
    }

    std::map<std::string, std::string> values;
};
