#!/usr/bin/env bash
# Installs what is needed, then builds and tests Trivault twice:
#   build/       Release, warnings as errors, every test, then the trivault-cli demo once;
#   build-asan/  Debug at -O1 with AddressSanitizer and UBSan, warnings as errors, every test.
# Keeps going after a failure so one run shows everything that is wrong; exits non-zero when
# anything failed. The last line sums up: "summary: N passed, N failed, N skipped".
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1
jobs="$(nproc)"

passed=0
failed=0
skipped=0
report=()

finish() {
    echo
    echo "== test.sh: $(( SECONDS / 60 ))m$(( SECONDS % 60 ))s =="
    local line
    for line in "${report[@]}"; do echo "$line"; done
    echo "summary: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
    exit
}

if ! bash scripts/setup-debian.sh; then
    failed=$(( failed + 1 ))
    report+=("setup: FAILED (packages could not be installed)")
    finish
fi

# Adds one build's test results to the counts, read from CTest's JUnit report.
count_tests() {
    local name=$1 junit=$2 ctest_rc=$3 counts tests failures skips disabled
    if ! counts="$(python3 -c '
import sys, xml.etree.ElementTree as ET
r = ET.parse(sys.argv[1]).getroot()
print(*(int(r.get(k, "0")) for k in ("tests", "failures", "skipped", "disabled")))
' "$junit" 2>/dev/null)"; then
        failed=$(( failed + 1 ))
        report+=("$name: tests FAILED (ctest exited $ctest_rc without a report)")
        return
    fi
    read -r tests failures skips disabled <<<"$counts"
    skips=$(( skips + disabled ))
    passed=$(( passed + tests - failures - skips ))
    failed=$(( failed + failures ))
    skipped=$(( skipped + skips ))
    if [ "$tests" -eq 0 ]; then
        failed=$(( failed + 1 ))
        report+=("$name: tests FAILED (no test was found)")
    elif [ "$failures" -gt 0 ] || [ "$ctest_rc" -ne 0 ]; then
        [ "$failures" -gt 0 ] || failed=$(( failed + 1 ))
        report+=("$name: $tests tests, $failures FAILED, $skips skipped")
    else
        report+=("$name: $tests tests, all passed ($skips skipped)")
    fi
}

# suite NAME DIR CMAKE_ARGS...: configure, build and run the tests of one build folder.
# Returns non-zero when the build failed (its tests were not run).
suite() {
    local name=$1 dir=$2
    shift 2
    echo "== $name: configure and build in $dir =="
    if ! cmake -S . -B "$dir" -DM_BUILD_TESTS=ON -DM_WERROR=ON "$@"; then
        failed=$(( failed + 1 ))
        report+=("$name: configure FAILED")
        return 1
    fi
    if ! cmake --build "$dir" -j "$jobs"; then
        failed=$(( failed + 1 ))
        report+=("$name: build FAILED")
        return 1
    fi
    echo "== $name: tests =="
    local junit="$root/$dir/ctest-junit.xml" rc=0
    rm -f "$junit"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$junit" || rc=$?
    count_tests "$name" "$junit" "$rc"
}

if suite release build -DCMAKE_BUILD_TYPE=Release -DM_BUILD_BENCHMARKS=ON; then
    echo "== release: trivault-cli demo =="
    if build/cli/trivault-cli demo -o build/demo; then
        report+=("release: trivault-cli demo ok")
    else
        failed=$(( failed + 1 ))
        report+=("release: trivault-cli demo FAILED")
    fi
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
suite asan build-asan -DCMAKE_BUILD_TYPE=Debug -DM_SANITIZE=address,undefined \
    "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"

finish
