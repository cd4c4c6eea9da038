# The Debian package: `cpack -G DEB` in a build folder (after building it) writes
# trivault_<version>_<arch>.deb there, from the install rules under /usr.
set(CPACK_PACKAGE_NAME trivault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_CONTACT "${TRIVAULT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack STL meshes into compact VNX archives without loss")
# The control file's Homepage field only when the build names one.
if(TRIVAULT_HOMEPAGE)
    set(CPACK_PACKAGE_HOMEPAGE_URL "${TRIVAULT_HOMEPAGE}")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Trivault packs 3-D parts stored as STL files, ASCII or binary, into compact
VNX archives. Every part is welded on a grid of 1/10000 of a file unit and
stored with a lossless connectivity codec: the mesh that comes out of an
archive has exactly the vertices and facets that went in.
.
The package holds the desktop program (trivault), the command-line program
(trivault-cli), the GNOME Files extension that offers Trivault in the context
menu of STL and VNX files, and the thumbnailer of both file types.")
# The libraries come from dpkg-shlibdeps; the Qt platform plugins are loaded at run time, and
# the file types, desktop entries and icons need their caches' owners.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, shared-mime-info, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS desktop-file-utils)
set(CPACK_DEBIAN_PACKAGE_ENHANCES nautilus)
# The MIME, desktop-entry and icon caches are rebuilt by dpkg's triggers on install and removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package is the desktop program with its command line; a build without the desktop
# program makes none, and cpack says so instead of writing a package that lacks it.
if(NOT M_BUILD_GUI)
    set(no_package_file ${CMAKE_BINARY_DIR}/TrivaultNoPackage.cmake)
    file(WRITE ${no_package_file} "message(FATAL_ERROR \"This build has M_BUILD_GUI=OFF: the \
Debian package holds the desktop program, so it is made only from a build configured with \
-DM_BUILD_GUI=ON.\")\n")
    set(CPACK_PROJECT_CONFIG_FILE ${no_package_file})
endif()

include(CPack)
