// hold.h - what the board knows about its programs to hold board time
// (see hold.cpp).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vb {

enum class Activity {
    quiet,      // every board thread waits for board time or for an event
    host_timed, // ... but one waits for a real time-out the board cannot see
    busy,       // a board thread runs or is about to
};

// Creates DIR/run/waits and the wake FIFOs. 0 or -1.
int hold_files_create(const std::string& run);
// While on, the programs' threads tell the board when they start a wait.
void hold_watching(bool on);
// The unit's init (host pid) started / the unit lost its power.
void hold_power_on(int init_pid);
void hold_power_off();
// The board's processes, "name (pid)" with the pid as the board sees it.
std::vector<std::string> board_programs();
// Looks at every thread of the board.
Activity hold_activity();
// The earliest deadline of the registered waits (board ns), -1 none. Wakes
// the waits that are due by `now_ns`; *overdue tells that one of them has
// not woken yet (board time must stand until it has).
int64_t hold_waits(int64_t now_ns, bool* overdue);

} // namespace vb
