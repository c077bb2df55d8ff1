// platform_common.h - helpers that both builds' seams share.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <time.h>

// Creates a POSIX timer on `clock` that delivers `sig` and arms it relative
// to now (first expiry and period in ns; period 0 = one-shot). 0 and *out,
// or -1 (errno kept).
int plat_timer_start(clockid_t clock, int sig, int64_t first_ns, int64_t period_ns, timer_t* out);
