#!/usr/bin/env bash
# Installs what is needed, builds Trivault (Release) into build/ and runs trivault-cli.
# Without arguments it runs the demo into build/demo: the bundled sample parts packed into
# build/demo/samples.vnx, listed, with a preview image of each part beside it. With arguments
# they are handed to trivault-cli as they are, e.g.
#   bash scripts/run.sh add parts.vnx bracket.stl gear.stl
#   bash scripts/run.sh list parts.vnx
# File names are taken relative to the folder this is run from.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$(nproc)" --target trivault-cli
if [ "$#" -eq 0 ]; then
    exec "$root/build/cli/trivault-cli" demo -o "$root/build/demo"
fi
exec "$root/build/cli/trivault-cli" "$@"
