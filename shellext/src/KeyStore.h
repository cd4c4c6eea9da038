#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shellext/TrivaultExt.h"

namespace shellext {

// The classes root of the program's key store, written the way the program reads it:
//
//   $XDG_CONFIG_HOME/trivault/registry/HKCR/<k1>/<k2>/.../%key
//
// A key is a folder named after its component (ASCII folded to lower case; control
// characters, '/', '%' and a leading '.' as %XX); its "%key" file holds
//
//   trivault-key 1
//   name <the key's own spelling>
//   s <value name>=<text>          (the default value has the empty name)
//
// with '%', '=' and control characters %XX-escaped. Values of other kinds and lines this
// module does not know are kept as they are when a key is rewritten.
class KeyStore {
public:
    explicit KeyStore(std::filesystem::path classesRoot) : m_root(std::move(classesRoot)) {}

    // Creates the key at `path` ("a\b\c") and the keys above it when missing.
    Result CreateKey(std::string_view path);
    // Creates the key when missing and sets the string value `name` ("" the default).
    Result SetString(std::string_view path, std::string_view name, std::string_view text);
    // Deletes the key with everything below it; a key that is not there counts as deleted.
    Result DeleteTree(std::string_view path);

private:
    std::filesystem::path m_root;
};

}  // namespace shellext
