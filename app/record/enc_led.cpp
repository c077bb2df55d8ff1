// The LED thread of record mode: front lamps, GPS lamp, security light bar.
// See enc_led.h.
#include "app/record/enc_led.h"

#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_io.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "devices/lamps.h"

namespace {

WakeChannel s_ledOpRun = WAKE_CHANNEL_INITIALIZER; // s_ledOpRunCond / s_ledOpConMutex
constexpr int kPeriodMs = 250;

constexpr int kEventNormal = 0;
constexpr int kEventRecording = 2;
constexpr int kEvent3 = 3;
constexpr int kEvent4 = 4;

// The bar with exactly the lines of `lit` (outer left to outer right) on.
void bar(LedWrites& out, unsigned lit) {
    for (size_t i = 0; i < LED_SECURITY_BAR.size(); ++i)
        out.put(LED_SECURITY_BAR[i], (lit >> i) & 1u);
}
constexpr unsigned kBarAll = 0x1f;
// Bits of the bar, outer left first.
constexpr unsigned bit(int light) { return 1u << light; }

// Pattern 1, the scanner: one dot, at the rules' position of this step.
unsigned scanner(const SecurityLedRules& rules, int step) { return bit(rules.scanner[step % rules.scannerSteps]); }

// Record mode: to the right and back in 8 steps. The factory test: in 10,
// each end lit twice in a row.
constexpr int kScannerRecord[8] = {0, 1, 2, 3, 4, 3, 2, 1};
constexpr int kScannerFactory[10] = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0};
constexpr int kFactoryAllOn = 125;

// Pattern 3: by the LED event, a running dot (event 0), closing in (4),
// opening out (any other).
unsigned pattern3(int mode, int step) {
    if (mode == kEventNormal)
        return bit(step % 5);
    static constexpr unsigned kClosing[3] = {bit(0) | bit(4), bit(1) | bit(3), bit(2)};
    static constexpr unsigned kOpening[3] = {bit(2), bit(1) | bit(3), bit(0) | bit(4)};
    return mode == kEvent4 ? kClosing[step % 3] : kOpening[step % 3];
}

LedState s_led; // the LED thread's (SecurityLEDOp works on its bar)

} // namespace

const SecurityLedRules securityRulesRecord = {kScannerRecord, 8, -1};
const SecurityLedRules securityRulesFactory = {kScannerFactory, 10, kFactoryAllOn};

int LedGpsLevel(int gpsState, int b) { return gpsState == 0 ? 0 : gpsState == 1 ? b : 1; }

void LedWritePairs(LedWrites& out, int a, int b, int c) {
    const int v[3] = {a, b, c};
    for (size_t i = 0; i < LAMP_PAIRS.size(); ++i) {
        out.put(LAMP_PAIRS[i].lamp1, v[i]);
        out.put(LAMP_PAIRS[i].lamp2, v[i]);
    }
}

void SecurityLEDStep(SecurityLedState& st, int mode, int pattern, LedWrites& out, const SecurityLedRules& rules) {
    if (mode == LED_BAR_OFF || mode == rules.allOnMode) {
        st.mode = mode;
        st.pattern = pattern;
        st.step = 0;
        st.phase = 0;
        bar(out, mode == LED_BAR_OFF ? 0 : kBarAll);
        return;
    }
    if (mode != st.mode) {
        st.step = 0;
        st.phase = 0;
        st.mode = mode;
    }
    if (pattern != st.pattern) {
        bar(out, 0);
        st.pattern = pattern;
        st.step = 0;
        st.phase = 0;
        return;
    }
    switch (pattern) {
    case 1:
        bar(out, scanner(rules, st.step));
        break;
    case 2:
        bar(out, st.phase ? kBarAll : 0);
        break;
    case 3:
        bar(out, pattern3(mode, st.step));
        break;
    default: // 0: the bar stays as it is
        return;
    }
    st.step++;
    st.phase ^= 1;
}

void SecurityLEDOp(int mode, int pattern) {
    LedWrites w;
    SecurityLEDStep(s_led.bar, mode, pattern, w);
    for (size_t i = 0; i < w.n; ++i)
        recIo().lamp(w.line[i], w.value[i]);
}

namespace {

// The front lamps of a normal pass (no power-down, no error).
void front_lamps(LedState& st, const LedInputs& in, LedWrites& out) {
    if (in.noCard) {
        LedWritePairs(out, 0, 0, st.b);
        st.cardWasOut = 1;
        return;
    }
    st.refresh += (in.ledEvent != st.preEvent) + (in.mode != st.preMode) + (in.sound != st.preSound) + st.cardWasOut;
    st.preEvent = in.ledEvent;
    st.preMode = in.mode;
    st.preSound = in.sound;
    st.cardWasOut = 0;
    if (st.refresh <= 0)
        return;
    const bool parking = in.mode == 2;
    const int even = st.c % 2 == 0;
    if (in.playflag) {
        LedWritePairs(out, 0, 0, 1);
        st.refresh = 1;
    } else if (in.ledEvent == kEventNormal && !parking) {
        LedWritePairs(out, in.sound ? 1 : 0, in.sound ? 0 : 1, 0);
        st.refresh = 0;
    } else if (in.ledEvent == kEventNormal) { // parking: B and C take turns
        LedWritePairs(out, 0, even, !even);
        st.refresh = 1;
    } else if (in.ledEvent == kEventRecording) {
        LedWritePairs(out, 0, 0, 1);
        st.refresh = 1;
    } else if (in.ledEvent == kEvent3 || (in.ledEvent == kEvent4 && parking)) {
        LedWritePairs(out, 0, 0, st.b);
        st.refresh = 1;
    }
}

} // namespace

LedWrites LedPass(LedState& st, const LedInputs& in) {
    LedWrites out;
    out.put(GIO_GPS_LAMP, LedGpsLevel(in.gpsState, st.b));
    const int even = st.c % 2 == 0;
    if (in.dcOff || in.keyPowerDown) { // A and C take turns: shutting down
        LedWritePairs(out, even, 0, !even);
    } else if (in.error) {
        out.put(LAMP_PAIR_C.lamp1, even);
        out.put(LAMP_PAIR_C.lamp2, 0);
        out.put(LAMP_PAIR_B.lamp1, 0);
        out.put(LAMP_PAIR_A.lamp1, 0);
        if (in.errorKind == 2) {
            out.put(LAMP_PAIR_A.lamp2, 1);
            out.put(LAMP_PAIR_B.lamp2, 0);
        } else if (in.errorKind == 3) {
            out.put(LAMP_PAIR_B.lamp2, 1);
            out.put(LAMP_PAIR_A.lamp2, 0);
        }
    } else {
        front_lamps(st, in, out);
        if (in.securityLed)
            SecurityLEDStep(st.bar, in.ledEvent, in.security, out);
        else
            SecurityLEDStep(st.bar, LED_BAR_OFF, LED_BAR_OFF, out);
    }
    st.c++;
    st.b ^= 1;
    return out;
}

int ledthread(EnvData* env) {
    Pause_test(hPauseProcess);
    LedState& st = s_led;
    for (;;) {
        WakeChannel_wait(&s_ledOpRun, kPeriodMs);
        LedInputs in{};
        in.gpsState = g_rec.gps_state;
        in.dcOff = g_rec.s_DcOff;
        in.keyPowerDown = g_rec.s_KeyPowerDown;
        in.error = g_rec.s_Error;
        in.errorKind = env->errorKind;
        in.noCard = g_rec.s_NoSDCard;
        in.ledEvent = g_rec.current_led_event;
        in.mode = env->recMode.load().mode;
        in.sound = env->cfg != nullptr ? env->cfg->sound : 0;
        in.playflag = g_rec.playflag;
        in.securityLed = env->securityLed;
        in.security = env->cfg != nullptr ? env->cfg->security : 0;
        const LedWrites w = LedPass(st, in);
        for (size_t i = 0; i < w.n; ++i)
            recIo().lamp(w.line[i], w.value[i]);
    }
}
