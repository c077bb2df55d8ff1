// The LED thread of record mode.
//
// Placeholder: passes the start gate and keeps its 250 ms rhythm. The lamp
// passes and the security light bar replace this file whole.
#include "app/record/enc_led.h"

#include "app/record/enc.h"

namespace {
WakeChannel s_ledOpRun = WAKE_CHANNEL_INITIALIZER; // s_ledOpRunCond / s_ledOpConMutex
constexpr int kPeriodMs = 250;
} // namespace

int ledthread(EnvData*) {
    Pause_test(hPauseProcess);
    for (;;)
        WakeChannel_wait(&s_ledOpRun, kPeriodMs);
}
