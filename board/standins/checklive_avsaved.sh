#!/bin/sh
# Recorder liveness check of the board: leaves exactly one of
# /tmp/live_saved (recorder running and answering) or /tmp/dead_saved.
rm -f /tmp/live_saved /tmp/dead_saved
alive=0
if [ ! -e /board/standins/recorder_dead ]; then
    for s in /proc/[0-9]*/status; do
        read -r label name < "$s" 2>/dev/null || continue
        if [ "$name" = "Kavri_avi_save" ]; then
            alive=1
            break
        fi
    done
fi
if [ "$alive" = 1 ]; then
    : > /tmp/live_saved
else
    : > /tmp/dead_saved
fi
