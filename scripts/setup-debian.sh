#!/usr/bin/env bash
# Installs what building, testing and benchmarking Trivault needs on Debian 12.
# Safe to run again: when every package is present it changes nothing and uses no network.
# Runs apt-get as root, or through sudo for another user; never asks a question.
set -euo pipefail

packages=(
    build-essential cmake g++ git pkg-config python3
    # the layout check of the sources (scripts/check-format.sh)
    clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libfast-float-dev libpng-dev
    # archives open by inflating their documents whole with libdeflate (zlib deflates them)
    libdeflate-dev
    # the cache of parts' boxes names each coded mesh by its XXH3-128
    libxxhash-dev
    admesh hyperfine time
    # 3MF packages are read and written through lib3mf; the 3MF test checks the zip with unzip
    lib3mf-dev unzip
    # bench/formats.sh compares the import of OBJ, PLY and 3MF files with assimp's
    assimp-utils
    # the save test watches the system calls of a save (flush to disk before the rename)
    strace
    # the desktop program: Qt 6 Widgets; its tests run headless (offscreen) or under Xvfb
    qt6-base-dev qt6-qpa-plugins xvfb xauth x11-utils fonts-dejavu-core
    # the file-manager extension: GDBus, the GNOME Files extension headers; its tests run a
    # private session bus and the shared-mime-info tool
    libglib2.0-dev libnautilus-extension-dev dbus-daemon shared-mime-info
    # the renderer draws big pictures in bands of rows on a thread pool
    libtbb-dev
    # the installed tree and the Debian package: their validators, gio to ask the MIME
    # database, the package's checker
    desktop-file-utils appstream libxml2-utils libglib2.0-bin dpkg-dev lintian
    # trivault-cli: the option parser and the JSON writer (both header-only)
    libcli11-dev nlohmann-json3-dev
    # the desktop program's translation template: Qt's lupdate and its CMake package
    qt6-tools-dev qt6-l10n-tools
    # the desktop program's icons: the theme's and its own fallbacks are SVG, which Qt reads
    # through the SVG icon engine and image plugin of this library
    libqt6svg6
    # the Python module over libtrivault: its bindings, the arrays it gives meshes as, and
    # the runner of its tests
    pybind11-dev python3-dev python3-numpy python3-pytest
)

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "setup-debian: all ${#packages[@]} packages present"
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup-debian: apt-get not found; this script is for Debian 12" >&2
    exit 1
fi
if [ -r /etc/os-release ] && ! grep -qx 'VERSION_ID="12"' /etc/os-release; then
    echo "setup-debian: warning: not Debian 12; trying anyway" >&2
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo env)
else
    echo "setup-debian: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi

# The output goes to a log that is shown only when something fails.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
apt() {
    if ! "${as_root[@]}" DEBIAN_FRONTEND=noninteractive \
        apt-get -q -y -o DPkg::Lock::Timeout=600 "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "setup-debian: apt-get $1 failed" >&2
        exit 1
    fi
}

echo "setup-debian: installing ${missing[*]}"
apt update
apt install --no-install-recommends "${missing[@]}"

for p in "${missing[@]}"; do
    if ! installed "$p"; then
        echo "setup-debian: $p is still not installed" >&2
        exit 1
    fi
done
echo "setup-debian: done"
