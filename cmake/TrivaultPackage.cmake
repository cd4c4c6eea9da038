# The Debian packages: `cpack -G DEB` in a build folder (after building it) writes
# trivault_<version>_<arch>.deb there, from the install rules under /usr that name no
# component; with the library built, also libtrivault1, libtrivault-dev and (with the Python
# module) python3-trivault, from the rules of the components library, development and python.
set(CPACK_PACKAGE_NAME trivault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_CONTACT "${TRIVAULT_PACKAGE_MAINTAINER}")
# Each package's description starts with its own summary line (CPack would put one common
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before every package's).
set(trivault_summary "pack STL meshes into compact VNX archives without loss")
# The control file's Homepage field only when the build names one.
if(TRIVAULT_HOMEPAGE)
    set(CPACK_PACKAGE_HOMEPAGE_URL "${TRIVAULT_HOMEPAGE}")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME trivault)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
"${trivault_summary}
Trivault packs 3-D parts stored as STL files, ASCII or binary, into compact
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
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, shared-mime-info, hicolor-icon-theme")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS desktop-file-utils)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_ENHANCES nautilus)
# The MIME, desktop-entry and icon caches are rebuilt by dpkg's triggers on install and removal.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(TARGET libtrivault)
    # The exact version between the packages of one build: the library's interface is that
    # of its release.
    set(same_version "(= ${PROJECT_VERSION})")
    list(APPEND CPACK_COMPONENTS_ALL library development)
    # The shlibs file names the library's package for programs built against it. The library
    # cache is rebuilt by dpkg's ldconfig trigger; the package's own scripts stand in for the
    # ones CPack would write, which call ldconfig themselves.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/library/debian/triggers
        ${CMAKE_SOURCE_DIR}/library/debian/postinst ${CMAKE_SOURCE_DIR}/library/debian/postrm)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtrivault1)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
    set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "library to read and change VNX mesh archives
libtrivault lets programs open VNX archives of Trivault, list their parts with
their figures, read a part's mesh as arrays, add meshes from files or arrays,
remove and rename parts, and save the archive, as the trivault programs do.
.
This package holds the shared library.")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtrivault-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libtrivault1 ${same_version}")
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library to read and change VNX mesh archives - development files
libtrivault lets programs open VNX archives of Trivault, list their parts with
their figures, read a part's mesh as arrays, add meshes from files or arrays,
remove and rename parts, and save the archive, as the trivault programs do.
.
This package holds the C++ headers, the CMake package (find_package(Trivault))
and the pkg-config file (trivault).")
    # The module's own dependencies come from dpkg-shlibdeps, which finds the library in the
    # build tree (no package owns it yet) and leaves its package to the list here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/library)
endif()
if(TARGET trivault_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-trivault)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The module is built for one version of Python 3.
    math(EXPR python_next "${TRIVAULT_PYTHON_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libtrivault1 ${same_version}, python3-numpy, \
python3 (>= 3.${TRIVAULT_PYTHON_MINOR}~), python3 (<< 3.${python_next})")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python module to read and change VNX mesh archives
The trivault module opens VNX archives of Trivault from Python: it lists their
parts with their figures, gives a part's mesh as numpy arrays, adds meshes from
files or arrays, removes and renames parts, and saves the archive.")
endif()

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
