// The parts of the platform seam that both builds share: they rest on the
// build's own clock and sleep.
#include "platform/platform.h"

#include <errno.h>
#include <string.h>

#include "platform/platform_common.h"

int plat_sleep_ms(unsigned ms) {
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    // Splits ms into a timespec: 2500 ms becomes 2 s and 500000000 ns. It goes through
    // plat_nanosleep, so the wait is in unit time.
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return plat_nanosleep(&req);
}

time_t plat_time(void) {
    struct timeval tv;
    // Whole seconds of the unit's clock, board time on the virtual board.
    plat_gettimeofday(&tv);
    return tv.tv_sec;
}

int plat_timer_start(clockid_t clock, int sig, int64_t first_ns, int64_t period_ns, timer_t* out) {
    struct sigevent sev;
    memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = sig;
    timer_t t;
    if (timer_create(clock, &sev, &t) < 0)
        return -1;
    struct itimerspec its;
    // 1500000000 ns becomes 1 s and 500000000 ns. A zero period leaves it_interval zero, giving a
    // one-shot timer; a zero first expiry leaves the timer disarmed.
    its.it_value.tv_sec = static_cast<time_t>(first_ns / 1000000000);
    its.it_value.tv_nsec = static_cast<long>(first_ns % 1000000000);
    its.it_interval.tv_sec = static_cast<time_t>(period_ns / 1000000000);
    its.it_interval.tv_nsec = static_cast<long>(period_ns % 1000000000);
    if (timer_settime(t, 0, &its, nullptr) < 0) {
        // timer_delete may overwrite errno, so the caller still sees the error from timer_settime.
        int e = errno;
        timer_delete(t);
        errno = e;
        return -1;
    }
    *out = t;
    return 0;
}
