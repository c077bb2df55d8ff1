#!/bin/sh
# Cross-builds the unit's programs (dvrctl, gpsfeed, gpslog) for the
# recorder's ARM (Debian armel: ARMv5TE, soft float), warnings as errors:
#   build-armel         the vboard platform: what `vboard --arch armel` runs
#   build-armel-target  the target platform: what goes onto a unit
# Both link against the armel libraries unpacked into build-armel/sysroot
# (scripts/armel-sysroot.sh), which the board's emulator also runs them with.
set -e
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
sysroot=$PWD/build-armel/sysroot
sh scripts/armel-sysroot.sh "$sysroot"
for platform in vboard target; do
    dir=build-armel
    [ "$platform" = target ] && dir=build-armel-target
    toolchain=""
    [ -f "$dir/CMakeCache.txt" ] || toolchain="-DCMAKE_TOOLCHAIN_FILE=cmake/armel.cmake"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $toolchain \
        -DDVR_ARMEL_SYSROOT="$sysroot" -DDVR_PLATFORM=$platform -DDVR_TESTS=OFF -DDVR_BENCH=OFF >/dev/null
    ninja --quiet -C "$dir" -j"$JOBS" dvrctl gpsfeed gpslog
    echo "armel ($platform): $(cd "$dir/bin" && ls -l dvrctl gpsfeed gpslog | awk '{printf "%s %s bytes  ", $9, $5}')"
done
