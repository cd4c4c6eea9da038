#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [TARGET...]: builds the libFuzzer programs with clang (ASan and UBSan)
# into build-fuzz/ and runs each target for SECONDS (default 120) on all cores, starting from
# the seed corpus in fuzz/corpus/<target>/ and the crashers kept in fuzz/crashers/<target>/.
# New corpus entries go to build-fuzz/corpus/<target>/ (not into the repository: merge the
# useful ones by hand with -merge=1); every crash, leak, timeout or oversized allocation is
# copied into fuzz/crashers/<target>/, where the replay test picks it up, and so is every input
# that took half the time limit or more (slow-unit-*). Exits non-zero when
# a target found something. Installs clang and its fuzzer runtime when they are missing.
# Environment: FUZZ_JOBS (fuzzing processes, default: the number of cores), FUZZ_BUILD (the
# build folder, default build-fuzz beside this folder).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(stl codec indexed document vnx)
jobs="${FUZZ_JOBS:-$(nproc)}"
build="${FUZZ_BUILD:-$root/build-fuzz}"

have_clang() {
    command -v clang++-14 >/dev/null 2>&1 &&
        [ -n "$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ]
}
if ! have_clang; then
    echo "run.sh: installing clang-14 and libclang-rt-14-dev"
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y update >/dev/null &&
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y install \
            --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null ||
        { echo "run.sh: cannot install clang" >&2; exit 1; }
fi

# The ordinary dependencies (GoogleTest is not needed here, zlib and the rest are).
bash "$root/scripts/setup-debian.sh" || exit 1
mkdir -p "$build"
CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DM_BUILD_FUZZ=ON -DM_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; echo "run.sh: configure failed" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" || exit 1

# The limits of one input, per target (README.md says why each). Every reader is meant to cost
# O(n log n) in what it reads, so each target's largest input keeps the slowest linear work seen
# under the sanitizers to a quarter of the time limit (stl: a ribbon, 0.45 s at 128 KiB; codec:
# the split/union family, 0.45 s at 32 KiB; indexed: a ribbon, 0.3 s at 32 KiB; document: a
# legacy ribbon, 0.4 s at 64 KiB), and a timeout means more than linear work. An archive is the
# exception: its document may expand 1032 times, and a few KB can hold a thousand parts
# (2.5 ms each in the fuzz build), so a timeout of vnx is judged by how the time grows when the
# input's parts double. Memory: each body checks that a reader holds no more than a constant
# times its input (AllocationMeter); the limits here are the last line behind that.
max_len_of() {
    case "$1" in
        stl) echo 131072 ;;
        codec | indexed) echo 32768 ;;
        *) echo 65536 ;;
    esac
}
timeout_s=2
# An input taking half the time limit is kept too (slow-unit-*), for a look at what it costs.
slow_s=1
rss_limit_mb=1024
malloc_limit_mb=512

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The archive target writes, syncs and renames a file per input: on a memory file system
# that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# A timeout or slow unit is kept only when the input is still slow when run again on its own:
# on a machine busy with other work a fast input can miss the limit too.
still_slow() {
    local ms
    ms="$("$1" -timeout="$timeout_s" "$2" 2>&1 | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p')"
    [ -z "$ms" ] || [ "$ms" -ge $((slow_s * 1000)) ]
}
found=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    crashers="$root/fuzz/crashers/$t"
    log="$build/fuzz-$t.log"
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    seeds=("$root/fuzz/corpus/$t")
    [ -d "$crashers" ] && seeds+=("$crashers")
    echo "== $t: ${seconds}s, $jobs processes, inputs up to $(max_len_of "$t") bytes =="
    # Fork mode keeps fuzzing after a finding and merges what every process learnt into the
    # first corpus folder; the seeds and crashers are read, never written.
    "$build/fuzz/fuzz_$t" "$corpus" "${seeds[@]}" \
        -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout="$timeout_s" -report_slow_units="$slow_s" \
        -max_len="$(max_len_of "$t")" \
        -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1
    # The last status line: executions, coverage (cov: edges, ft: features), corpus size.
    grep -E '^#[0-9]+' "$log" | tail -n 1 | sed 's/^/  /'
    echo "  corpus: $(find "$corpus" -type f | wc -l) files, log: $log"
    new=0
    for a in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-* \
        "$artifacts"/slow-unit-*; do
        [ -f "$a" ] || continue
        case "$(basename "$a")" in
            timeout-* | slow-unit-*)
                if ! still_slow "$build/fuzz/fuzz_$t" "$a"; then
                    echo "  $(basename "$a"): fast when run alone, not kept"
                    continue
                fi
                ;;
        esac
        mkdir -p "$crashers"
        cp -n "$a" "$crashers/"
        new=$((new + 1))
    done
    if [ "$new" -gt 0 ]; then
        found=1
        echo "  $t: $new finding(s) copied to fuzz/crashers/$t"
    fi
done
exit "$found"
