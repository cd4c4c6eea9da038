#!/usr/bin/env bash
# Installs what is needed, checks the layout of the sources (scripts/check-format.sh), then
# builds and tests Trivault three times:
#   build/       Release, warnings as errors, every test, then the trivault-cli demo once; then
#                installed into a scratch DESTDIR (the installed programs and Python module
#                run, the desktop's files validated) and packaged (build/trivault_<version>_
#                <arch>.deb, and libtrivault1, libtrivault-dev, python3-trivault beside it when
#                the library and the module are built; lintian on each);
#   build-core/  Release without the desktop program (M_BUILD_GUI=OFF) and with every lookup of
#                Qt refused, warnings as errors, its tests: the core and trivault-cli need no Qt;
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

# The layout check counts as one test; its output lists the files that differ.
echo "== format: clang-format over the tracked sources =="
format_rc=0
format_out="$(bash scripts/check-format.sh 2>&1)" || format_rc=$?
printf '%s\n' "$format_out"
if [ "$format_rc" -eq 0 ]; then
    passed=$(( passed + 1 ))
    report+=("format: every source formatted")
elif [ "$format_rc" -eq 1 ]; then
    failed=$(( failed + 1 ))
    differ="$(grep -c '^  ' <<<"$format_out")"
    fix="bash scripts/check-format.sh --fix formats them"
    report+=("format: FAILED ($differ files differ, listed under '== format'; $fix)")
else
    failed=$(( failed + 1 ))
    report+=("format: FAILED (the check could not run, see above)")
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

# check NAME COMMAND...: one check of the installed tree or the package, counted like a test.
check() {
    local name=$1
    shift
    echo "-- $name"
    if "$@"; then
        passed=$(( passed + 1 ))
        report+=("install: $name ok")
    else
        failed=$(( failed + 1 ))
        report+=("install: $name FAILED")
    fi
}

# The release build installed as a package has it, into a scratch DESTDIR outside the
# repository: the installed programs run from there with a bare environment, the desktop's
# files pass their validators, the file type is recognised by content, and the package builds
# from the same build and passes lintian.
install_checks() {
    local scratch stage
    scratch="$(mktemp -d)"
    stage="$scratch/root"
    echo "== release: install into a scratch DESTDIR =="
    if ! DESTDIR="$stage" cmake --install build --prefix /usr >"$scratch/install.log" 2>&1; then
        cat "$scratch/install.log"
        failed=$(( failed + 1 ))
        report+=("install: cmake --install FAILED")
        rm -rf "$scratch"
        return
    fi
    local usr="$stage/usr" share="$stage/usr/share"
    mkdir -p "$scratch/home" "$scratch/run" "$scratch/demo"
    chmod 700 "$scratch/run"
    installed() {
        (cd "$scratch/demo" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" \
            XDG_RUNTIME_DIR="$scratch/run" "$@")
    }
    check "installed trivault-cli --version" installed sh -c \
        '"$0" --version | grep -qx "trivault-cli $1"' "$usr/bin/trivault-cli" "$version"
    check "installed trivault --version" installed sh -c \
        '"$0" --version | grep -qx "trivault $1"' "$usr/bin/trivault" "$version"
    check "installed trivault-cli demo" installed sh -c \
        '"$0" -q demo -o out >/dev/null && test -s out/samples.vnx && test -s out/gear.png' \
        "$usr/bin/trivault-cli"
    # The installed Python module, with the installed library, lists the demo's archive.
    local module
    module="$(ls "$usr"/lib/python3/dist-packages/trivault.*.so 2>/dev/null)"
    if [ -n "$module" ]; then
        check "installed Python module" installed env PYTHONPATH="$usr/lib/python3/dist-packages" \
            LD_LIBRARY_PATH="$(dirname "$(ls "$usr"/lib/*/libtrivault.so.1)")" /usr/bin/python3 \
            -c 'import trivault; assert "gear" in trivault.open("out/samples.vnx").names'
    fi
    # Nothing installed may lead back into the build tree or the repository.
    check "no installed file names the build tree" sh -c '! grep -rlF -- "$0" "$1"' "$root" "$stage"
    check "desktop-file-validate" \
        desktop-file-validate "$share/applications/com.kestrova.Trivault.desktop"
    check "appstreamcli validate" \
        appstreamcli validate --no-net "$share/metainfo/com.kestrova.Trivault.metainfo.xml"
    check "xmllint on the MIME type" xmllint --noout "$share/mime/packages/trivault.xml"
    # A copy of the system's MIME database with the package's type, asked about a file whose
    # name says nothing.
    local mime="$scratch/mime"
    mkdir -p "$mime/mime/packages"
    cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/trivault.xml" \
        "$mime/mime/packages/"
    cp "$scratch/demo/out/samples.vnx" "$scratch/archive-without-a-name" 2>/dev/null
    check "update-mime-database recognises an archive by its content" sh -c '
        XDG_DATA_HOME="$0" XDG_DATA_DIRS="$0" update-mime-database "$0/mime" &&
        XDG_DATA_HOME="$0" XDG_DATA_DIRS="$0" gio info -a standard::content-type "$1" |
            grep -qx "  standard::content-type: application/x-trivault-vnx"' \
        "$mime" "$scratch/archive-without-a-name"
    rm -rf "$scratch"

    echo "== release: the Debian packages =="
    rm -f build/*.deb
    local deb
    if (cd build && cpack -G DEB) >"$root/build/cpack.log" 2>&1 &&
        deb="$(ls build/trivault_"$version"_*.deb 2>/dev/null)" && [ -n "$deb" ]; then
        passed=$(( passed + 1 ))
        report+=("install: package $(basename "$deb") ok")
        check "lintian (errors fail)" lintian --fail-on error --info "$deb"
        local extra
        for extra in build/libtrivault1_"$version"_*.deb build/libtrivault-dev_"$version"_*.deb \
            build/python3-trivault_"$version"_*.deb; do
            [ -e "$extra" ] || continue
            passed=$(( passed + 1 ))
            report+=("install: package $(basename "$extra") ok")
            check "lintian on $(basename "$extra") (errors fail)" \
                lintian --fail-on error --info "$extra"
        done
    else
        cat "$root/build/cpack.log"
        failed=$(( failed + 1 ))
        report+=("install: cpack -G DEB FAILED (build/cpack.log)")
    fi
}

if suite release build -DCMAKE_BUILD_TYPE=Release -DM_BUILD_BENCHMARKS=ON; then
    echo "== release: trivault-cli demo =="
    if build/cli/trivault-cli demo -o build/demo; then
        report+=("release: trivault-cli demo ok")
    else
        failed=$(( failed + 1 ))
        report+=("release: trivault-cli demo FAILED")
    fi
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"
    install_checks
fi

# The package and the install checks need the desktop program, so they run on build/ only.
# CMake notes that CMAKE_DISABLE_FIND_PACKAGE_Qt6 went unused: that is the point, nothing
# looked for Qt (a lookup would have failed the configure).
suite core build-core -DCMAKE_BUILD_TYPE=Release -DM_BUILD_GUI=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
suite asan build-asan -DCMAKE_BUILD_TYPE=Debug -DM_SANITIZE=address,undefined \
    "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"

finish
