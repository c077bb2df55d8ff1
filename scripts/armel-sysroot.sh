#!/bin/sh
# Builds the armel root the cross build links against and the emulator
# runs the ARM programs with: Debian's armel packages of the libraries the
# programs use (and of the C and C++ run-time), unpacked into a folder of
# their own rather than installed beside the host's.
#
# Why not multiarch installs: a library that is "Multi-Arch: same" must
# have the same version for every architecture, and Debian's security
# archive no longer carries armel, so the host's security updates of such
# a library (libpng, freetype, ...) leave no installable armel twin.
#
# Usage: scripts/armel-sysroot.sh DIR   (does nothing when DIR is current)
set -e
dir=${1:?usage: armel-sysroot.sh DIR}
PKGS="libc6 libgcc-s1 libstdc++6 libatomic1 zlib1g zlib1g-dev libpng16-16 libpng-dev
      libfreetype6 libfreetype-dev libbrotli1 libbz2-1.0 libasound2 libasound2-dev"

want=""
for p in $PKGS; do
    v=$(apt-cache policy "$p:armel" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [ -z "$v" ] || [ "$v" = "(none)" ]; then
        echo "armel-sysroot: no armel package $p (is the armel architecture added? make setup)" >&2
        exit 1
    fi
    want="$want$p=$v
"
done
if [ -f "$dir/.packages" ] && [ "$(cat "$dir/.packages")" = "$(printf '%s' "$want")" ]; then
    exit 0
fi
echo "armel-sysroot: unpacking the armel libraries into $dir"
rm -rf "$dir"
mkdir -p "$dir/.debs"
chmod 0777 "$dir/.debs" # apt's download user writes there
(cd "$dir/.debs" && apt-get download -q $(printf '%s' "$want" | sed 's/=/:armel=/') >/dev/null)
for deb in "$dir"/.debs/*.deb; do
    dpkg-deb -x "$deb" "$dir"
done
rm -rf "$dir/.debs"
printf '%s' "$want" > "$dir/.packages"
