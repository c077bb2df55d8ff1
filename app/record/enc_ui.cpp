// The status thread of record mode.
//
// Placeholder: passes the start gate and keeps its 50 ms rhythm. The
// overlay, prompts, card watch and server polling replace this file whole.
#include "app/record/enc_ui.h"

#include "app/record/enc.h"
#include "app/record/state.h"

namespace {
WakeChannel s_uiRun = WAKE_CHANNEL_INITIALIZER; // s_uiRunCond / s_uiConMutex
constexpr int kPeriodMs = 50;
} // namespace

int uithread(EnvData*) {
    g_rec.uiDrawPause = 0;
    Pause_test(hPauseProcess);
    while (!g_rec.uiTreadExit.load())
        WakeChannel_wait(&s_uiRun, kPeriodMs);
    return 0;
}
