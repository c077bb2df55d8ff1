// plat_poll on the virtual board: the time-out is board time.
#include <poll.h>

#include "platform/platform.h"
#include "platform/vboard/board_client.h"

int plat_poll(struct pollfd* fds, unsigned long nfds, int timeout_ms)
{
    if (timeout_ms <= 0 || vb_clock() == nullptr)
        return poll(fds, nfds, timeout_ms);
    return vb_wait_until(vb_board_now_ns() + static_cast<int64_t>(timeout_ms) * 1000000, fds, nfds);
}
