#!/bin/sh
# Instructions of the NMEA parser per input byte over every real capture,
# counted by callgrind: fed in reads as gpsfeed does, and byte by byte
# through the current state. Usage: bench/gps/nmea_ir.sh [BUILD]
set -e
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$build/bin/bench_gps" --callgrind 2>"$out/err" >/dev/null ||
    { cat "$out/err" >&2; exit 1; }
bytes=$(sed -n 's/^bytes //p' "$out/err")
for f in "$out"/cg.*; do
    case=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    [ -n "$case" ] || continue
    ir=$(sed -n 's/^summary: //p;s/^totals: //p' "$f" | head -n 1)
    awk -v c="$case" -v ir="$ir" -v b="$bytes" 'BEGIN { printf "%-9s %12d Ir over %d bytes: %.1f Ir per byte\n", c, ir, b, ir / b }'
done | sort
