#!/bin/sh
# Installs what building, running and testing the recorder needs on a
# Debian machine. Safe to run again: it installs only what is missing.
set -e
PKGS="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev
      libpng-dev zlib1g-dev libfreetype-dev libasound2-dev
      fonts-dejavu-core bubblewrap srecord espeak-ng valgrind libreadline-dev
      g++-arm-linux-gnueabi qemu-user libcpp-httplib-dev chromium"
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
# The armel libraries of the cross build (scripts/armel-sysroot.sh) come
# from apt's armel package lists.
if ! dpkg --print-foreign-architectures | grep -qx armel; then
    echo "setup: adding the armel architecture to apt"
    $SUDO dpkg --add-architecture armel
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi
