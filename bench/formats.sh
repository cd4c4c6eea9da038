#!/usr/bin/env bash
# The import of each mesh format on 1M triangles: `trivault-cli add` of the same mesh written
# as binary STL, OBJ, binary PLY and 3MF (each written by `extract --format`), with the peak
# memory of one run, and assimp's read of the same files where assimp-utils is installed.
# Usage: bench/formats.sh BUILD_DIR [MESH...]   (meshes of trivault-mesh-tool make; default
# sphere_1m part_1m). Prints one Markdown table; the times are hyperfine medians.
set -euo pipefail

build=${1:?usage: bench/formats.sh BUILD_DIR [MESH...]}
shift
meshes=("$@")
[ ${#meshes[@]} -gt 0 ] || meshes=(sphere_1m part_1m)
cli="$build/cli/trivault-cli"
tool="$build/bench/trivault-mesh-tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

median() {  # seconds: the median of hyperfine's runs of the command
    hyperfine -N --warmup 1 --runs "${RUNS:-5}" --prepare "rm -f $work/out.vnx" \
        --export-json "$work/h.json" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/h.json"
}
peak() {  # bytes per triangle of the command's peak resident set
    rm -f "$work/out.vnx"
    /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1
    python3 -c 'import sys; print("%.0f" % (int(open(sys.argv[1]).read().split()[-1]) * 1024 / float(sys.argv[2])))' \
        "$work/mem" "$triangles"
}

echo "| mesh | format | file MB | trivault-cli add | / STL | bytes/triangle | assimp read + join | assimp / ours |"
echo "|---|---|---|---|---|---|---|---|"
for mesh in "${meshes[@]}"; do
    "$tool" make "$mesh" "$work/$mesh.stl" >/dev/null
    "$cli" add "$work/source.vnx" "$work/$mesh.stl" >/dev/null 2>&1
    for format in obj ply 3mf; do
        "$cli" extract "$work/source.vnx" --format "$format" -o "$work" >/dev/null 2>&1
    done
    rm -f "$work/source.vnx"
    triangles=$(( ($(stat -c %s "$work/$mesh.stl") - 84) / 50 ))
    stl=""
    for format in stl obj ply 3mf; do
        file="$work/$mesh.$format"
        ours=$(median "$cli add $work/out.vnx $file")
        [ -n "$stl" ] || stl=$ours
        memory=$(peak "$cli" add "$work/out.vnx" "$file")
        theirs="" ratio=""
        if command -v assimp >/dev/null 2>&1 &&
            ! assimp export "$file" "$work/assimp.stl" -fstlb -jiv >/dev/null 2>&1; then
            theirs="fails"
        elif command -v assimp >/dev/null 2>&1; then
            theirs=$(RUNS=3 median "assimp export $file $work/assimp.stl -fstlb -jiv")
            ratio=$(python3 -c "print('%.2f' % ($theirs / $ours))")
            theirs="$theirs s"
        fi
        size=$(python3 -c "print('%.1f' % ($(stat -c %s "$file") / 1e6))")
        echo "| $mesh | $format | $size | $ours s | $(python3 -c "print('%.2f' % ($ours / $stl))") | $memory | $theirs | $ratio |"
    done
done
