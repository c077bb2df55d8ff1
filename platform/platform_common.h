// platform_common.h - helpers that both builds' seams share.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <time.h>

// Creates a POSIX timer on `clock` that delivers `sig` and arms it relative
// to now (first expiry and period in ns; period 0 = one-shot). 0 and *out,
// or -1 (errno kept).
int plat_timer_start(clockid_t clock, int sig, int64_t first_ns, int64_t period_ns, timer_t* out);

// The gate of the calls that act on the machine (platform.h): 1 when the
// call may go ahead; else 0 with *result set, either to what an installed
// recorder answered or to -1 after saying on standard error that `call`
// was refused outside a board.
int plat_may_act(const char* call, const char* kind, const char* text, int* result);
