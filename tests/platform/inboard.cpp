// A stand-in controller for the platform's scenario test: it runs inside
// a real board and reports through the trace what the platform gives it.
//   "probe" {"step":"start"|"slept","mono":ms}  around a 5 s sleep
//   "probe" {"dev":N,"type":T,"code":C,"value":V,"lag":ms}  every input
//           event but SYN; lag = board wall clock now - the event's stamp
// It first sets the clock to 1000000000 s, and also shows a red OSD buffer
// and runs "true" through the shell.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "board/proto.h"
#include "platform/dmai.h"
#include "platform/platform.h"

namespace {

void show_red() {
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    Buffer_Handle b;
    if (d == nullptr || Display_get(d, &b) < 0)
        return;
    uint16_t* px = reinterpret_cast<uint16_t*>(Buffer_getUserPtr(b));
    for (int32_t i = 0; i < Buffer_getSize(b) / 2; ++i)
        px[i] = 0xF800;
    Display_put(d, b);
}

void report(int dev, const unsigned char* raw) {
    uint32_t sec, usec;
    uint16_t type, code;
    int32_t value;
    memcpy(&sec, raw, 4);
    memcpy(&usec, raw + 4, 4);
    memcpy(&type, raw + 8, 2);
    memcpy(&code, raw + 10, 2);
    memcpy(&value, raw + 12, 4);
    if (type == 0)
        return;
    struct timeval now;
    plat_gettimeofday(&now);
    long long lag = (static_cast<long long>(now.tv_sec) - sec) * 1000 + (now.tv_usec - static_cast<long>(usec)) / 1000;
    vb_tracef("\"kind\":\"probe\",\"dev\":%d,\"type\":%d,\"code\":%d,\"value\":%d,\"lag\":%lld", dev, type, code, value,
              lag);
}

} // namespace

int main() {
    plat_init("platform_inboard");
    plat_settime(1000000000); // first: the event stamps below are compared with it
    vb_tracef("\"kind\":\"probe\",\"step\":\"start\",\"mono\":%lld", static_cast<long long>(plat_mono_ms()));
    plat_sleep_ms(5000);
    vb_tracef("\"kind\":\"probe\",\"step\":\"slept\",\"mono\":%lld", static_cast<long long>(plat_mono_ms()));
    show_red();
    // Traced with its exact text, then run by the shell.
    plat_system("printf '%s' \"a\\tb\" > /tmp/shell-out");

    struct pollfd fds[3];
    for (int dev = 0; dev < 3; ++dev) {
        char path[32];
        snprintf(path, sizeof path, "/dev/input/event%d", dev);
        fds[dev] = {open(path, O_RDONLY | O_NONBLOCK), POLLIN, 0};
    }
    vb_tracef("\"kind\":\"probe\",\"step\":\"listening\"");
    for (;;) {
        if (poll(fds, 3, -1) < 0)
            continue;
        for (int dev = 0; dev < 3; ++dev) {
            unsigned char raw[16];
            while ((fds[dev].revents & POLLIN) && read(fds[dev].fd, raw, sizeof raw) == 16)
                report(dev, raw);
        }
    }
}
