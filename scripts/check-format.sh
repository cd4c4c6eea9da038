#!/usr/bin/env bash
# Checks that every tracked C++ source is laid out as .clang-format says, and lists the files
# that are not; with --fix, formats them in place instead.
#   bash scripts/check-format.sh          exit 0: all formatted; 1: some differ; 2: cannot check
#   bash scripts/check-format.sh --fix
# The layout is that of Debian 12's clang-format (14); another version may disagree with it on
# details, so the check names the version it ran.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *)
        echo "usage: check-format.sh [--fix]" >&2
        exit 2
        ;;
esac

if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format not found (bash scripts/setup-debian.sh installs it)" >&2
    exit 2
fi
# A broken style file would make every file "differ"; say that instead.
if ! clang-format --style=file --dump-config >/dev/null; then
    echo "check-format: clang-format cannot read .clang-format" >&2
    exit 2
fi

# The sources git tracks; nothing of the tree is vendored, so every one is ours to format.
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no tracked sources found (is this a git checkout?)" >&2
    exit 2
fi

if [ "$fix" -eq 1 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" clang-format -i --style=file ||
        exit 2
    echo "check-format: formatted ${#files[@]} files ($(clang-format --version))"
    exit 0
fi

# One clang-format per file so that the list names each file that differs once, however many
# of its lines do.
mapfile -t differ < <(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
    'clang-format --style=file --dry-run -Werror "$0" >/dev/null 2>&1 || echo "$0"' | sort)
if [ ${#differ[@]} -eq 0 ]; then
    echo "check-format: all ${#files[@]} files formatted ($(clang-format --version))"
    exit 0
fi
echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format" \
    "($(clang-format --version)):"
printf '  %s\n' "${differ[@]}"
echo "check-format: 'clang-format --dry-run FILE' shows the changes;" \
    "'bash scripts/check-format.sh --fix' makes them"
exit 1
