// Placeholders for functions whose real units are still being built. Each
// does the least that lets the start-up and dispatcher run, with the
// success result the real function defines. Each names the work that
// replaces it; that work deletes its entries, and this file goes with the
// last of them.
#include "app/pending.h"

#include "app/debug/debug.h"
#include "devices/interface.h"
#include "platform/platform.h"

// --- factory test (factory-test work) ---
int debugFxn(EnvData*) {
    KYR_waitMsecs(500);
    WatchDocReset();
    return 0;
}
