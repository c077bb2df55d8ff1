#!/bin/sh
# Instructions of the status overlay's drawing, counted by callgrind: one
# pass (cached, fresh) and four seconds of board time (80 passes, cached,
# fresh), with the per-second figure. Usage: bench/record/overlay_ir.sh [BUILD]
set -e
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$build/bin/bench_overlay" --callgrind >/dev/null 2>&1
for f in "$out"/cg.*; do
    case=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    [ -n "$case" ] || continue
    ir=$(sed -n 's/^summary: //p;s/^totals: //p' "$f" | head -n 1)
    case $case in
    4-seconds-*) printf '%-18s %12s Ir  (%s Ir per board second)\n' "$case" "$ir" $((ir / 4)) ;;
    *) printf '%-18s %12s Ir\n' "$case" "$ir" ;;
    esac
done | sort
