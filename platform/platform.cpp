// The parts of the platform seam that both builds share: they rest on the
// build's own clock and sleep.
#include "platform/platform.h"

int plat_sleep_ms(unsigned ms) {
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return plat_nanosleep(&req);
}

time_t plat_time(void) {
    struct timeval tv;
    plat_gettimeofday(&tv);
    return tv.tv_sec;
}
