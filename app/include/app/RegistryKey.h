#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One key of the program's persistent key store, with the registry's value forms and result
// codes. The store lives in the user's configuration folder:
//
//   $XDG_CONFIG_HOME/trivault/registry/<root>/<k1>/<k2>/.../%key
//
// (XDG_CONFIG_HOME defaults to ~/.config.) Each key is a folder named after its path component,
// ASCII letters folded to lower case so that key names compare without case, and characters
// that a folder name cannot carry written as %XX ('/', '%', control characters, a leading '.').
// The folder holds its subkeys' folders and one file "%key" (a name no encoded key name can
// take) with the key's own spelling and its values, one per line:
//
//   trivault-key 1
//   name <key name as given>
//   s <value name>=<text>        a string
//   d <value name>=<decimal>     a 32-bit number of the registry's own number type
//   b <value name>=<hex bytes>   a binary block
//
// with names and texts %XX-escaped where they hold '%', '=', control characters or line ends.
// A key exists while its folder does. Every change rewrites "%key" through a temporary file in
// the same folder and a rename, so a reader never sees half a file.
class RegistryKey {
public:
    enum class Root { kNone, kLocalMachine, kClassesRoot };

    // Result codes of the class's own (the others are the registry's: 2 not found,
    // 5 access denied, 29 write fault).
    static constexpr int32_t kResultOk = 0;
    static constexpr int32_t kErrorFileNotFound = 2;
    static constexpr int32_t kErrorAccessDenied = 5;
    static constexpr int32_t kErrorWriteFault = 29;
    static constexpr int32_t kResultNoKey = int32_t(0x80070006u);
    static constexpr int32_t kResultWrongType = int32_t(0x80004005u);
    static constexpr int32_t kResultWrongBinary = int32_t(0x8000FFFFu);

    // A key below `root` at `path` ("a\b\c"; empty and doubled separators are dropped, an
    // empty path is the root itself). The key is not opened until first used.
    RegistryKey(Root root, std::string_view path);
    // The same over the store in `storeFolder` instead of the user's one (tests).
    RegistryKey(Root root, std::string_view path, std::filesystem::path storeFolder);
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The user's store: $XDG_CONFIG_HOME/trivault/registry, or ~/.config/trivault/registry.
    static std::filesystem::path DefaultStoreFolder();

    // Opens the key, creating it (and the keys above it) when `create` is set.
    bool Open(Root root, std::string_view path, bool create);
    void Close();
    bool IsOpen() const { return m_open; }

    // The value if it is a string, else `fallback`.
    std::string GetString(std::string_view name, std::string_view fallback);
    // With `remove`, deletes the value instead.
    bool SetString(std::string_view name, std::string_view text, bool remove = false);
    // Empty text deletes the value; a text equal to the stored string but for ASCII case is not
    // written again (and succeeds).
    bool SetStringIfChanged(std::string_view name, std::string_view text);
    // A string value holding a whole signed base-10 number in the 32-bit range (leading white
    // space and one sign allowed); anything else gives `fallback` with kResultWrongType.
    int32_t GetNumber(std::string_view name, int32_t fallback);
    // Writes the number as decimal text (a string value), or deletes it.
    bool SetNumber(std::string_view name, int32_t value, bool remove = false);
    // Writes a value of the registry's own number type. The settings never do (they keep
    // numbers as text and read such a value as absent); registrations of other programs may.
    bool SetDword(std::string_view name, uint32_t value);
    // A binary value of exactly `size` bytes is read into `buffer`; else false with
    // kResultWrongBinary and the buffer untouched.
    bool GetBinary(std::string_view name, void* buffer, size_t size);
    bool SetBinary(std::string_view name, const void* buffer, size_t size, bool remove = false);
    // A value that does not exist counts as deleted.
    bool DeleteValue(std::string_view name);
    // Deletes the direct subkey `name`, which must have no subkeys of its own.
    bool DeleteKey(std::string_view name);
    // Deletes the subkey `name` (this key itself when empty) with everything below it. Refused
    // for the roots of the class registration: a key whose full path is "CLSID", "AppID",
    // "TypeLib" or "Interface".
    bool DeleteKeyTree(std::string_view name);
    // The names of the direct subkeys as they were created, ordered by name without case.
    bool EnumSubkeys(std::vector<std::string>& names);
    // Every value of the key, in the order stored: 's' string, 'd' the registry's own number
    // (decimal text), 'b' binary (the bytes). False when the key does not exist.
    struct NamedValue {
        char kind;
        std::string name;
        std::string data;
    };
    bool EnumValues(std::vector<NamedValue>& values);

    // The result of the last operation.
    int32_t Result() const { return m_result; }
    Root GetRoot() const { return m_root; }
    // The normalised path: components joined by single "\".
    const std::string& KeyPath() const { return m_path; }

private:
    struct Value;
    bool Ensure(bool create);
    bool Load(std::vector<Value>& values, std::string* displayName);
    bool Store(const std::vector<Value>& values);
    bool Write(std::string_view name, char kind, std::string data);
    std::filesystem::path KeyFolder() const;

    std::filesystem::path m_store;
    std::string m_path;
    Root m_root = Root::kNone;
    int32_t m_result = kResultNoKey;
    bool m_open = false;
    std::string m_displayName;
};

// Encodes one key name as the store's folder name (see above).
std::string RegistryFolderName(std::string_view keyName);
