#!/usr/bin/env bash
# Installs what is needed, builds Trivault (Release) into build/ and runs trivault-cli.
# Without arguments it runs the demo into build/demo: the bundled sample parts packed into
# build/demo/samples.vnx, listed, with a preview image of each part beside it. With arguments
# they are handed to trivault-cli as they are, e.g.
#   bash scripts/run.sh add parts.vnx bracket.stl gear.stl
#   bash scripts/run.sh list parts.vnx
# File names are taken relative to the folder this is run from.
#
# --gui [ARCHIVE] starts the desktop program instead, on ARCHIVE or on the demo's sample
# archive. Without a display it runs under Xvfb for TRIVAULT_GUI_SECONDS (default 5) seconds,
# checks that its window is up, then closes it as a session would and checks that it ended.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup-debian.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release

if [ "${1:-}" = "--gui" ]; then
    shift
    cmake --build "$root/build" -j "$(nproc)" --target trivault trivault-cli
    archive="${1:-}"
    if [ -z "$archive" ]; then
        "$root/build/cli/trivault-cli" --quiet demo -o "$root/build/demo" >/dev/null
        archive="$root/build/demo/samples.vnx"
    fi
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "$root/build/main/trivault" "$archive"
    fi
    echo "no display: starting trivault on $archive under Xvfb"
    exec xvfb-run -a sh -c '
        "$0" "$1" & pid=$!
        sleep "$2"
        if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "trivault ended by itself ($?)"; exit 1; fi
        if command -v xwininfo >/dev/null; then
            xwininfo -root -tree | grep -q "Trivault" || { echo "no Trivault window"; kill "$pid"; exit 1; }
            xwininfo -root -tree | grep "Trivault" | head -n 3
        fi
        echo "window up; closing it"
        kill -TERM "$pid"; wait "$pid"; rc=$?
        if kill -0 "$pid" 2>/dev/null; then echo "still running"; exit 1; fi
        echo "trivault ended with exit code $rc"; exit "$rc"
    ' "$root/build/main/trivault" "$archive" "${TRIVAULT_GUI_SECONDS:-5}"
fi

cmake --build "$root/build" -j "$(nproc)" --target trivault-cli
if [ "$#" -eq 0 ]; then
    exec "$root/build/cli/trivault-cli" demo -o "$root/build/demo"
fi
exec "$root/build/cli/trivault-cli" "$@"
