#!/bin/sh
# Builds the libFuzzer targets (clang, build-fuzz) and runs every one of
# them for SECONDS (default 60) over its corpus:
#   - fuzz/<area>/corpus/<name>, copied into a scratch folder that takes
#     what the run finds;
#   - seeds the build makes (read only): the generated menu pictures for
#     fuzz_png.
# A target that fails stops the run; its log's tail is printed and the
# input that failed is kept in build-fuzz/artifacts/.
#   sh scripts/fuzz.sh [SECONDS]        (make fuzz FUZZ_SECONDS=N)
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
JOBS=${JOBS:-$(nproc)}
BUILD=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDVR_FUZZ=ON -DDVR_TESTS=OFF -DDVR_BENCH=OFF >/dev/null
ninja --quiet -C "$BUILD" -j"$JOBS"
mkdir -p "$BUILD/artifacts"

# Read-only seed folders of a target, made by the build.
seeds_of() {
    case "$1" in
    fuzz_png) echo "$BUILD/share/data/pics" ;;
    esac
}

for f in "$BUILD"/bin/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=$(find fuzz -type d -path "*/corpus/${name#fuzz_}" | head -n 1)
    work=$(mktemp -d)
    [ -n "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    echo "-- $name (${SECONDS_EACH} s)"
    # shellcheck disable=SC2046 # the seed folders are words
    "$f" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD/artifacts/$name-" "$work" $(seeds_of "$name") >"$work.log" 2>&1 || {
        tail -n 40 "$work.log"; echo "$name failed"; rm -rf "$work"; exit 1; }
    rm -rf "$work" "$work.log"
done
