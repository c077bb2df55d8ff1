#!/bin/sh
# Runs every test: the ARM build of the unit's programs (make armel, whose
# programs the armel board tests run), the unit and board tests of the main
# build, the unit tests and a set of board scenarios again under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, a
# compile of the target platform build, and a short run of every fuzz
# target over its corpus.
# The main build must exist (make test builds it first).
set -e
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

echo "== the armel build (make armel)"
sh scripts/armel.sh
export DVR_REQUIRE_ARMEL=1 # the armel board tests fail, not skip, without it

echo "== unit and board tests"
ctest --test-dir build --output-on-failure -j2

# The sanitizer stages run the unit tests and the board scenarios of these
# areas (start-up, the lamp patterns, the GPS feed) with sanitized programs
# on the board; they build only what they run. A sanitizer's report in a
# program's log fails the scenario (tests/board/harness.h).
SANITIZED_BOARD_AREAS="spine;gps"
sanitized() { # name, sanitizer list
    dir=build-$1
    echo "== unit tests and board scenarios ($SANITIZED_BOARD_AREAS) under $2"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVR_SANITIZE="$2" -DDVR_BENCH=OFF \
        -DDVR_BOARD_AREAS="$SANITIZED_BOARD_AREAS" >/dev/null
    ninja --quiet -C "$dir" -j"$JOBS"
    ctest --test-dir "$dir" --output-on-failure -j2
}
sanitized asan address,undefined
TSAN_OPTIONS="halt_on_error=1" sanitized tsan thread

echo "== the target platform build compiles"
cmake -S . -B build-target -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVR_PLATFORM=target \
    -DDVR_TESTS=OFF -DDVR_BENCH=OFF >/dev/null
ninja --quiet -C build-target -j"$JOBS" dvrctl gpsfeed gpslog

echo "== fuzz targets (short runs)"
sh scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
echo "== all test stages passed"
