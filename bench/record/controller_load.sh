#!/bin/sh
# The controller's steady load in record mode, counted by callgrind inside
# the virtual board: dvrctl starts under valgrind (the board's
# VBOARD_CONTROLLER_WRAP), drives with a GPS fix at 13 V, and after WARMUP
# board seconds the counts are zeroed and, SECONDS board seconds later,
# dumped per thread (callgrind_control, run inside the board by the
# scenario's exec). Prints instructions per board second per thread and in
# all. At speed 1 a loaded machine may make the controller fall behind
# board time under valgrind: then it does less work per board second than
# it should (its log shows watchdog trouble), so measure on a quiet one.
# Usage: bench/record/controller_load.sh [BUILD] [SECONDS] [WARMUP]
set -e
build=${1:-build}
secs=${2:-60}
warm=${3:-40}
work=$(mktemp -d)
trap '[ -n "$KEEP" ] || rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"
end=$((warm + secs))
cat >"$work/load.scn" <<SCN
0      volt 13.0
0      gps fix
${warm}s exec callgrind_control -z dvrctl >/dev/null
${end}s exec callgrind_control -d dvrctl >/dev/null
$((end + 3))s end
SCN
VBOARD_CONTROLLER_WRAP="valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file=/board/log/cg.%p" \
    "$build/bin/vboard" --root "$root" --fresh --speed 1 --scenario "$work/load.scn" >"$work/vboard.out" 2>&1 ||
    { tail -n 20 "$work/vboard.out" >&2; exit 1; }
dumps=$(grep -l '^desc: Trigger: .*[Dd]ump' "$root"/log/cg.* 2>/dev/null || true)
[ -n "$dumps" ] || { echo "no dump from callgrind; see $root/log/dvrctl.log" >&2; tail -n 20 "$root/log/dvrctl.log" >&2; exit 1; }
total=0
for f in $dumps; do
    ir=$(sed -n 's/^summary: //p;s/^totals: //p' "$f" | head -n 1)
    thread=$(sed -n 's/^thread: //p' "$f" | head -n 1)
    # The thread's own function: the one its start hands over to, or for
    # the first thread the deepest of its first callers.
    top=$(callgrind_annotate --inclusive=yes "$f" 2>/dev/null | sed -n '/file:function/,$p' | sed -n 3,7p)
    entry=$(printf '%s\n' "$top" | sed -n 's/.*thread_entry<&(\([A-Za-z_0-9]*\).*/\1/p' | head -n 1)
    [ -n "$entry" ] || entry=$(printf '%s\n' "$top" | sed -n 's/.*:\([A-Za-z_0-9]*\)(.*/\1/p' | tail -n 1)
    printf 'thread %-3s %14s Ir  %12s Ir per board second  %s\n' "$thread" "$ir" $((ir / secs)) "$entry"
    total=$((total + ir))
done
printf 'all threads %13s Ir  %12s Ir per board second (target 15000000)\n' "$total" $((total / secs))
