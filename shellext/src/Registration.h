#pragma once

#include <filesystem>

#include "shellext/TrivaultExt.h"

namespace shellext {

// What registering the module touches; every folder can be moved by the environment so that
// tests (and a user without root) never write the system's:
//   key store        $XDG_CONFIG_HOME/trivault/registry/HKCR
//   file types       $XDG_DATA_HOME/mime/packages/trivault.xml (.vnx only; .stl is the desktop's)
//   thumbnailer      $XDG_DATA_HOME/thumbnailers/trivault.thumbnailer
//   file manager     $TRIVAULT_NAUTILUS_EXTENSION_DIR, else the folder the file manager loads
//                    its extensions from (only when the module is built with its menu provider)
struct RegistrationPlaces {
    std::filesystem::path keyStoreClassesRoot;
    std::filesystem::path dataHome;
    std::filesystem::path extensionDir;  // empty: the module is not a file-manager extension
    std::filesystem::path modulePath;    // this module, absolute
    std::filesystem::path programDir;    // the folder of the program that loaded the module
};

RegistrationPlaces CurrentPlaces();

// Writes every registration: the key store, the file type and the thumbnailer (the user's own
// folders) whatever happens to the link in the file manager's folder, which a user without
// root may not write; then refreshes the desktop's caches. Answers the first failure.
Result RegisterModule(const RegistrationPlaces& places);
// Takes every registration back except the file-type associations of .stl and .vnx; answers
// the first failure but carries on with the rest.
Result UnregisterModule(const RegistrationPlaces& places);

}  // namespace shellext
