// Placeholders for functions whose real units are still being built. Each
// does the least that lets the start-up and dispatcher run, with the
// success result the real function defines. Each names the work that
// replaces it; that work deletes its entries, and this file goes with the
// last of them.
#include "app/pending.h"

#include <stdlib.h>

#include "app/debug/debug.h"
#include "app/menus/playback.h"
#include "app/menus/playlist.h"
#include "app/record/enc.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {
// A screen that is not built yet: serves the watchdog for one idle pass
// and goes on to record mode.
int idle_screen(EnvData* env) {
    KYR_waitMsecs(500);
    WatchDocReset();
    env->screen = SCREEN_ENCODE;
    return 0;
}
} // namespace

// --- record mode (record-mode supervisor work) ---
// Serves the watchdog every 500 ms; the dispatcher enters it again.
int encodeFxn(EnvData*) {
    KYR_waitMsecs(500);
    WatchDocReset();
    return 0;
}
UI_Object* UI_create(void) { return static_cast<UI_Object*>(calloc(1, sizeof(UI_Object))); }
int setOsdTransparency(UI_Object*, int) { return 0; }
void HandlerTimerDC(void) {}

// --- menu screens: playback browser (menu-screens work) ---
int playbackFxn(EnvData* env) { return idle_screen(env); }
int playListFxn(EnvData* env) { return idle_screen(env); }
int launchDemo(EnvData* env) { return idle_screen(env); }

// --- factory test (factory-test work) ---
int debugFxn(EnvData*) {
    KYR_waitMsecs(500);
    WatchDocReset();
    return 0;
}
