// plat_poll on the recorder: unit time is real time.
#include <poll.h>

#include "platform/platform.h"

int plat_poll(struct pollfd* fds, unsigned long nfds, int timeout_ms) { return poll(fds, nfds, timeout_ms); }
