#!/bin/sh
# Starts the program over an archive path, checks that it keeps running with its window, asks it
# to end as the session would, and checks that it ended cleanly through its exit flow (which
# stores the window placement).
# Usage: start_and_close.sh <program> <scratch folder> [archive]
set -u
program=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/config" "$scratch/data" "$scratch/home" "$scratch/extensions"
# Start-up registers the program with the desktop: all of it goes to the scratch folder.
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
# Start-up registers the file-manager extension; never into the system's folder.
export TRIVAULT_NAUTILUS_EXTENSION_DIR="$scratch/extensions"
# Any further arguments (an existing archive) are handed to the program.
shift 2
"$program" "$@" &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the program ended by itself (exit $?)" >&2
    exit 1
fi
kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then
        echo "the program did not end within 10 s" >&2
        kill -KILL "$pid"
        exit 1
    fi
    sleep 0.1
done
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
    echo "the program ended with exit code $status" >&2
    exit 1
fi
if ! grep -qs '^MainFramePos=@Binary(' "$scratch/config/trivault/trivault.conf"; then
    echo "the window placement was not stored" >&2
    exit 1
fi
echo "started, showed its window and ended cleanly"
