// The unit's power and clock devices as the platform layer reaches them:
// "power" (halt, reboot, power-off and reset of the unit, and the
// SIGTERM-to-everyone of kill(-1, ...)) and "clock" (system clock, RTC).
#include <signal.h>

#include "board/core.h"

namespace vb {
namespace {

int64_t seconds_of(const BoardRequest& rq) {
    uint64_t s = static_cast<uint32_t>(rq.arg[0]) | (static_cast<uint64_t>(static_cast<uint32_t>(rq.arg[1])) << 32);
    return static_cast<int64_t>(s);
}

void power_request(const BoardRequest& rq, BoardReply& rp) {
    rp.ret = 0;
    switch (rq.op) {
    case VB_POWER_HALT: power_event("halt"); break;
    case VB_POWER_REBOOT: power_event("reboot"); break;
    case VB_POWER_OFF: power_event("off"); break;
    case VB_POWER_RESET: power_event("reset"); break;
    case VB_POWER_KILLALL: {
        int sig = rq.arg[0] == 0 ? SIGTERM : rq.arg[0];
        if (sig < 1 || sig > SIGRTMAX) {
            rp.ret = -1;
            return;
        }
        // Delivered before the reply, as kill(-1, sig) has when it returns.
        signal_board(sig, request_peer_pid());
        break;
    }
    default:
        rp.ret = -1;
        error("power: unknown request " + std::to_string(rq.op));
    }
}

void clock_request(const BoardRequest& rq, BoardReply& rp) {
    rp.ret = 0;
    switch (rq.op) {
    case VB_CLOCK_SET: clock_set_system(seconds_of(rq)); break;
    case VB_CLOCK_RTC_FROM_SYS: clock_rtc_from_system(); break;
    case VB_CLOCK_SYS_FROM_RTC: clock_system_from_rtc(); break;
    case VB_CLOCK_RTC_SET: clock_set_rtc(seconds_of(rq)); break;
    case VB_CLOCK_RTC_READ: {
        uint64_t s = static_cast<uint64_t>(clock_rtc_ms() / 1000);
        rp.val[0] = static_cast<int32_t>(s & 0xffffffffu);
        rp.val[1] = static_cast<int32_t>(s >> 32);
        break;
    }
    default:
        rp.ret = -1;
        error("clock: unknown request " + std::to_string(rq.op));
    }
}

// `rtc TIME`: the RTC reads TIME from now on, as if set while the unit was
// off; at time 0 the unit's first system clock starts from it.
int clock_action(const Words& w, std::string& err) {
    if (w.empty() || w[0] != "rtc")
        return 0;
    int64_t seconds;
    if (w.size() != 2 || !parse_iso_time(w[1], &seconds)) {
        err = "usage: rtc YYYY-MM-DDThh:mm:ss (the unit's local time)";
        return -1;
    }
    clock_set_rtc(seconds);
    return 1;
}

const Model kPower = {"power", nullptr, nullptr, nullptr, nullptr, nullptr, power_request, nullptr};
const Model kClock = {"clock",
                      "rtc YYYY-MM-DDThh:mm:ss              the unit's RTC reads this time now (at time 0: the first "
                      "system clock)",
                      clock_action,
                      nullptr,
                      nullptr,
                      nullptr,
                      clock_request,
                      nullptr};
VB_MODEL(kPower);
VB_MODEL(kClock);

} // namespace
} // namespace vb
