// Placeholders for functions whose real units are still being built. Each
// does the least that lets the start-up and dispatcher run, with the
// success result the real function defines. Each names the work that
// replaces it; that work deletes its entries, and this file goes with the
// last of them.
#include "app/pending.h"

#include <stdlib.h>

#include "app/debug/debug.h"
#include "app/record/enc.h"
#include "devices/interface.h"
#include "platform/platform.h"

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

// --- factory test (factory-test work) ---
int debugFxn(EnvData*) {
    KYR_waitMsecs(500);
    WatchDocReset();
    return 0;
}
