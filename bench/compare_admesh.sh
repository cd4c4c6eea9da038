#!/usr/bin/env bash
# Times trivault-mesh-tool against admesh on the same large STL files, in one run, and
# measures both programs' peak memory. It builds nothing: point it at a build configured with
# -DM_BUILD_BENCHMARKS=ON (see bench/README.md).
#
# usage: bench/compare_admesh.sh [BUILD_DIR]
#   BUILD_DIR  the build folder holding bench/trivault-mesh-tool. Default: ../build-bench
#              relative to the repository root (a folder beside the work tree); when that has
#              no mesh tool, build-bench inside the repository root is tried.
# environment:
#   MESH_DIR   where the test meshes are kept between runs
#              (default: ${TMPDIR:-/tmp}/trivault-bench-meshes)
#   RUNS       timed runs per command (default 5, after one warm-up run)
#
# The meshes: sphere_1m.stl and torus_2m.stl (binary) and torus_200k_ascii.stl. They are made
# by ../shared/corpus/gen_meshes.py when that exists beside the repository, otherwise by
# `trivault-mesh-tool make`, which builds the same meshes (the same bytes but the header).
#
# What admesh is asked to do: by default it runs every check and repair it has (exact edge
# matching, nearby matching with a tolerance, removing unconnected facets, filling holes,
# fixing normal directions and values). Naming any one check switches the others off, so
# `admesh --exact FILE` reads the file and matches shared edges exactly, which needs the same
# bit-for-bit corner matching that our weld does; it then only checks the neighbour links it
# built, computes the volume and prints its statistics (normals are neither checked nor fixed,
# no file is written). That is the closest admesh comes to "read and weld". `admesh -c FILE` (no check at all: read, box, volume) is timed too, as the floor of
# its reading alone. Our side is `trivault-mesh-tool read FILE`: the import path (ASCII test,
# read, weld on the grid, normals computed from the corners).
#
# Peak memory is the maximum resident set size (/usr/bin/time -f %M) of
# `trivault-mesh-tool encode FILE` (read, weld, then encode into memory: the import's largest
# moment) and of `admesh --exact FILE`, given as bytes per triangle.
#
# Targets: ours / admesh --exact wall time <= 0.33; our peak RSS <= 64 bytes per triangle.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-5}"
mesh_dir="${MESH_DIR:-${TMPDIR:-/tmp}/trivault-bench-meshes}"

if [ $# -gt 1 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
fi

if [ $# -eq 1 ]; then
    build="$1"
elif [ -x "$root/../build-bench/bench/trivault-mesh-tool" ]; then
    build="$root/../build-bench"
else
    build="$root/build-bench"
fi
tool="$build/bench/trivault-mesh-tool"
if [ ! -x "$tool" ]; then
    echo "compare_admesh: no mesh tool at $tool" >&2
    echo "build it first: cmake -S $root -B $build -DCMAKE_BUILD_TYPE=Release" \
         "-DM_BUILD_BENCHMARKS=ON && cmake --build $build --target trivault-mesh-tool" >&2
    exit 1
fi

# Debian packages, installed only when missing.
need=()
command -v admesh >/dev/null 2>&1 || need+=(admesh)
command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null 2>&1 || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
    echo "compare_admesh: installing ${need[*]}"
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y install \
        --no-install-recommends "${need[@]}"
fi

# The test meshes, kept between runs; a file of the wrong size is made again.
mkdir -p "$mesh_dir"
gen="$root/../shared/corpus/gen_meshes.py"
declare -A expected_size=(
    [sphere_1m]=50000084
    [torus_2m]=100000084
    [torus_200k_ascii]=50795849
)
names=(sphere_1m torus_2m torus_200k_ascii)
for name in "${names[@]}"; do
    file="$mesh_dir/$name.stl"
    if [ -f "$file" ] && [ "$(stat -c %s "$file")" = "${expected_size[$name]}" ]; then
        continue
    fi
    if [ -f "$gen" ]; then
        echo "compare_admesh: making $name with gen_meshes.py"
        python3 "$gen" --out "$mesh_dir" "$name"
    else
        echo "compare_admesh: making $name with trivault-mesh-tool"
        "$tool" make "$name" "$file"
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() {  # median() JSON INDEX: the median wall time of one hyperfine command
    python3 -c 'import json, sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}
peak_kib() {  # peak_kib COMMAND...: maximum resident set size in KiB
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
    tail -n 1 "$work/rss"
}

declare -A tri admesh_s admesh_c_s ours_s ours_rss admesh_rss
for name in "${names[@]}"; do
    file="$mesh_dir/$name.stl"
    q="$(printf %q "$file")"
    tri[$name]="$("$tool" read "$file" | sed -n 's/.* triangles=\([0-9]*\).*/\1/p')"
    echo
    echo "== $name (${tri[$name]} triangles)"
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
        -n "admesh --exact" "admesh --exact $q" \
        -n "admesh -c" "admesh -c $q" \
        -n "trivault-mesh-tool read" "$(printf %q "$tool") read $q"
    admesh_s[$name]="$(median "$work/$name.json" 0)"
    admesh_c_s[$name]="$(median "$work/$name.json" 1)"
    ours_s[$name]="$(median "$work/$name.json" 2)"
    ours_rss[$name]="$(peak_kib "$tool" encode "$file")"
    admesh_rss[$name]="$(peak_kib admesh --exact "$file")"
done

echo
echo "Wall time: median of $runs runs after a warm-up (file in the page cache)."
echo "RSS: peak resident set of 'trivault-mesh-tool encode' and of 'admesh --exact'."
printf '%-22s %10s %10s %10s %8s %6s %11s %10s %10s %6s\n' \
    file triangles "admesh s" "ours s" ours/adm "<=.33" "admesh -c s" \
    "ours B/tri" "adm B/tri" "<=64"
for name in "${names[@]}"; do
    python3 - "$name.stl" "${tri[$name]}" "${admesh_s[$name]}" "${ours_s[$name]}" \
        "${admesh_c_s[$name]}" "${ours_rss[$name]}" "${admesh_rss[$name]}" <<'EOF'
import sys
name, tri, adm, ours, admc, ours_kib, adm_kib = sys.argv[1:]
tri, adm, ours, admc = int(tri), float(adm), float(ours), float(admc)
ratio = ours / adm
ours_b = int(ours_kib) * 1024 / tri
adm_b = int(adm_kib) * 1024 / tri
print("%-22s %10d %10.3f %10.3f %8.2f %6s %11.3f %10.1f %10.1f %6s" % (
    name, tri, adm, ours, ratio, "ok" if ratio <= 0.33 else "MISS", admc,
    ours_b, adm_b, "ok" if ours_b <= 64 else "MISS"))
EOF
done
