#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Settings.h"

// The program's settings in one INI-style file a person can read, by default
//
//   $XDG_CONFIG_HOME/trivault/trivault.conf   (XDG_CONFIG_HOME defaults to ~/.config)
//
// with the values in one section, one per line, under the names the program has always used:
//
//   [Trivault 1.0]
//   LastOpenFolder=/home/me/parts
//   cw#03=49
//   MainFramePos=@Binary(01280000003c000000...)
//
// A string stands as it is after the "=", with "\\" for a backslash, "\n", "\r", "\t" and
// "\xHH" for the other control characters, and "@@" for a leading "@"; a number is the string
// of its decimal digits (the value forms of the settings: GetNumber reads any string that is a
// whole number); a binary value is "@Binary(" its bytes in hexadecimal ")". Names are compared
// without ASCII case and escaped the same way ("=" as "\x3d", a leading "[", "#" or ";" too).
// Lines of other sections are kept, comments and lines that are none of these are dropped.
//
// Every read reads the file afresh and every write replaces it whole (a temporary file in the
// same folder, flushed, renamed over it, under the file's writer lock), so two instances of the
// program see each other's changes and a reader never sees half a file. A write that fails is
// not kept, as the settings' callers expect.
class SettingsFile : public Settings {
public:
    static constexpr char kSection[] = "Trivault 1.0";

    explicit SettingsFile(std::filesystem::path file);
    // The user's file; empty when neither XDG_CONFIG_HOME nor HOME says where it goes.
    static std::filesystem::path DefaultPath();

    // The settings of earlier versions, kept in the key store under `keyPath` (below its
    // machine-wide root): read once, when this file does not exist yet, written here, and the
    // old key removed with the keys above it that it leaves empty. Strings and binary values
    // move; values of the registry's own number type, which the settings read as absent, do
    // not. Returns how many values moved; 0 when there was nothing to move or the file could
    // not be written (then the old key stays).
    int MoveOldSettings(const std::filesystem::path& keyStore, std::string_view keyPath);

    std::string GetString(std::string_view name, std::string_view fallback) override;
    void SetString(std::string_view name, std::string_view value) override;
    int32_t GetNumber(std::string_view name, int32_t fallback) override;
    void SetNumber(std::string_view name, int32_t value) override;
    std::optional<std::vector<uint8_t>> GetBinary(std::string_view name, size_t size) override;
    void SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) override;

    const std::filesystem::path& Path() const { return m_file; }

    // One value as the file holds it.
    struct Entry {
        std::string name;
        bool binary = false;
        std::string data;  // the text, or the bytes
    };

private:
    struct Contents;
    Contents Load() const;
    bool Store(const Contents& contents) const;
    std::optional<Entry> Find(std::string_view name) const;
    void Put(Entry entry);

    std::filesystem::path m_file;
};

// "software\<company>\<application>\<version>[\<subkey>]": the key that earlier versions kept
// the settings under; the parts joined by single "\", a missing company becoming "Kestrova",
// empty parts left out.
std::string SettingsKeyPath(std::string_view company, std::string_view application,
                            std::string_view version, std::string_view subkey = {});
