#!/usr/bin/env bash
# Installs what is needed, builds Trivault (Release) into build/ and runs trivault-cli with the
# arguments given: without any, the demo over the bundled sample parts; with STL files, the
# same over those files. File names are taken relative to the folder this is run from.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$(nproc)"
exec "$root/build/cli/trivault-cli" "$@"
