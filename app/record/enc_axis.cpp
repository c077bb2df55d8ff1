// The G-sensor thread of record mode.
//
// Placeholder: passes the start gate and idles. Reading "/dev/input/event2"
// and the impact check replace this file whole.
#include "app/record/enc_axis.h"

#include "app/record/enc.h"

namespace {
WakeChannel s_idle = WAKE_CHANNEL_INITIALIZER;
constexpr int kIdleMs = 1000;
} // namespace

int Axisthread(EnvData*) {
    Pause_test(hPauseProcess);
    for (;;)
        WakeChannel_wait(&s_idle, kIdleMs);
}
