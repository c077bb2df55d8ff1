// The unit's super-capacitor: when the external supply goes (`dc off`,
// GPIO 4 low) it keeps the unit, MICOM included, running for its hold-up
// time; then the unit loses all power as at `power off`. The recorder
// uses that time to stop recording, unmount the card and halt.
//
//   supercap DURATION   the hold-up (default 10s; 0 = none)
//
// Default 10 s: two 10 F 2.7 V cells in series (5 F at 5.4 V) discharged
// to the 3.0 V the unit's regulator still works from hold
// 0.5 x 5 F x (5.4^2 - 3.0^2) V^2 = 50 J; a DM365 unit recording to its
// card draws about 3 W, 3.5 W with the converter's losses: 14 s new, and
// a capacitor loses about a third of its capacity over its life: 10 s.
//
// The hold-up runs from the moment the supply went, or from the power-on
// when the unit is switched on without it. `dc on` before it ends stops
// it; `dc on` after the capacitor ran out powers the unit on again, as
// plugging the supply back in would (the MICOM lost its supply too, so
// it starts afresh). A unit that switched itself off meanwhile (a halt,
// the MICOM) stays off until the supply returns after the capacitor ran
// out, or until the MICOM brings it back. Traced as
// {"kind":"supercap","event":"hold"|"back"|"empty","ms":...}.
#include <string>

#include "board/model.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

constexpr int kDcLine = 4;
constexpr int64_t kDefaultHoldUpMs = 10000;
constexpr int64_t kMaxHoldUpMs = 10 * 60 * 1000;

struct State {
    int64_t holdup_ms = kDefaultHoldUpMs;
    int dc = 1;            // the supply line as last seen (power-on default: present)
    int64_t empty_at = -1; // board ms at which the capacitor runs out, -1: not discharging
    bool drained = false;  // ran out while the supply was away
};
State s;

void trace_event(const char* event, int64_t ms) {
    trace("supercap", std::string("\"event\":\"") + event + "\",\"ms\":" + std::to_string(ms));
}

void start_holding() {
    s.empty_at = now_ms() + s.holdup_ms;
    trace_event("hold", s.holdup_ms);
    live("supply gone: the unit runs on its super-capacitor for " + std::to_string(s.holdup_ms) + " ms");
}

void supercap_tick() {
    const int dc = gpio_level(kDcLine);
    if (dc < 0)
        return;
    if (dc != s.dc) {
        s.dc = dc;
        if (dc == 0 && powered()) {
            start_holding();
        } else if (dc == 1) {
            const bool was_drained = s.drained;
            if (s.empty_at >= 0)
                trace_event("back", s.empty_at - now_ms());
            s.empty_at = -1;
            s.drained = false;
            if (was_drained && !powered()) {
                live("supply back: the unit starts");
                power_event("on");
            }
        }
    }
    if (s.empty_at >= 0 && now_ms() >= s.empty_at) {
        s.empty_at = -1;
        s.drained = true;
        trace_event("empty", 0);
        if (powered()) {
            live("super-capacitor empty: the unit loses power");
            power_event("off");
        }
    }
}

int64_t supercap_due() { return s.empty_at; }

void supercap_power_on() {
    s.drained = false;
    const int dc = gpio_level(kDcLine);
    s.dc = dc < 0 ? s.dc : dc;
    if (s.dc == 0 && s.empty_at < 0)
        start_holding();
}

int supercap_action(const Words& w, std::string& err) {
    if (w[0] != "supercap")
        return 0;
    int64_t ms = -1;
    if (w.size() != 2 || parse_duration(w[1], ms) < 0 || ms > kMaxHoldUpMs) {
        err = "usage: supercap DURATION (0 to 10m)";
        return -1;
    }
    if (!checking())
        s.holdup_ms = ms;
    return 1;
}

const Model kSupercap = {
    "supercap",
    "supercap DURATION            hold-up of the super-capacitor after `dc off` (default 10s)\n",
    supercap_action,
    nullptr,
    supercap_power_on,
    nullptr,
    nullptr,
    supercap_tick,
    supercap_due,
};
VB_MODEL(kSupercap);

} // namespace
} // namespace vb
