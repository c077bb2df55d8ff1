#!/bin/sh
# The controller's resident set on the virtual board: in record mode
# (driving with a GPS fix at 13 V, after SECONDS board seconds) and in the
# settings screen (opened at start by the menu request, every tile stepped
# through once). The board's own shell reads /proc/<dvrctl>/status inside
# the board (the scenario's exec); prints VmRSS and VmHWM (the peak).
# Usage: bench/record/controller_rss.sh [BUILD] [SECONDS]
set -e
build=${1:-build}
secs=${2:-60}
work=$(mktemp -d)
trap '[ -n "$KEEP" ] || rm -rf "$work"' EXIT
status='exec echo "$(cat /proc/$(pgrep -x dvrctl | head -n 1)/status | grep -E "^Vm(RSS|HWM)" | tr -s "\t " " " | tr "\n" " ")"'
cat >"$work/record.scn" <<SCN
0      volt 13.0
0      gps fix
${secs}s $status
$((secs + 10))s end
SCN
cat >"$work/settings.scn" <<SCN
0      menu on
6s     key C tap
7s     key C tap
8s     key D tap
9s     key C tap
10s    key D tap
11s    key C tap
12s    key D tap
13s    key C tap
14s    key D tap
16s    $status
26s    end
SCN
for mode in record settings; do
    mkdir -p "$work/$mode"
    "$build/bin/vboard" --root "$work/$mode" --fresh --speed 10 --scenario "$work/$mode.scn" >"$work/$mode.out" 2>&1 ||
        { tail -n 20 "$work/$mode.out" >&2; exit 1; }
    line=$(grep -h "VmHWM" "$work/$mode/log/exec.log" | tail -n 1)
    printf '%-9s %s(target: VmHWM at most 16384 kB)\n' "$mode" "${line:-no reading (see the board log)}"
done
