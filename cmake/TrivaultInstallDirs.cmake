# Where an installed tree keeps each part, for the install rules and for the programs, which find
# their files from where they run (so a tree installed under any prefix works, and the build
# tree, where everything sits beside its program, keeps working).
include(GNUInstallDirs)

# The desktop identity: the name of the desktop entry, the icon, the metainfo and the bus name.
set(TRIVAULT_APP_ID com.kestrova.Trivault)
set(TRIVAULT_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/trivault)

# The file manager loads its extension modules from one folder of its own; installed under this
# prefix, the module goes to the same place relative to the prefix.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(TRIVAULT_NAUTILUS QUIET libnautilus-extension-4)
endif()
if(TRIVAULT_NAUTILUS_FOUND)
    pkg_get_variable(TRIVAULT_NAUTILUS_EXTENSION_DIR libnautilus-extension-4 extensiondir)
    pkg_get_variable(nautilus_prefix libnautilus-extension-4 prefix)
    file(RELATIVE_PATH TRIVAULT_INSTALL_EXTENSIONDIR ${nautilus_prefix}
        ${TRIVAULT_NAUTILUS_EXTENSION_DIR})
else()
    set(TRIVAULT_NAUTILUS_EXTENSION_DIR "")
    set(TRIVAULT_INSTALL_EXTENSIONDIR ${CMAKE_INSTALL_LIBDIR}/nautilus/extensions-4)
endif()

# The same folders as seen from the programs' folder, which is all a program knows at run time.
file(RELATIVE_PATH TRIVAULT_DATA_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_FULL_DATADIR}/trivault)
file(RELATIVE_PATH TRIVAULT_MODULE_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${TRIVAULT_INSTALL_EXTENSIONDIR})
file(RELATIVE_PATH TRIVAULT_BINDIR_FROM_MODULE ${CMAKE_INSTALL_PREFIX}/${TRIVAULT_INSTALL_EXTENSIONDIR}
    ${CMAKE_INSTALL_FULL_BINDIR})

# Folders a package creates are 0755 whatever the umask of the one who builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
