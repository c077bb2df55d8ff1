// keys_startup_probe - a test program for the virtual board: prepares the
// configuration and storage as the controller's start-up does, then runs
// the start-up screen twice (as after a return from the settings screen)
// and reports each result and next screen in the trace. The board test
// installs it in place of dvrctl. Refuses to run outside a board sandbox.
#include <stdlib.h>

#include "app/main.h"
#include "app/startup.h"
#include "app/system_conf.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "platform/platform.h"

int main() {
    plat_init("keys_startup_probe");
    EnvData* env = KYR_GetEnvData();
    env->cfg = static_cast<SystemConfig*>(calloc(1, sizeof(SystemConfig)));
    if (InitSystemConf(env) < 0) {
        vb_trace("\"kind\":\"log\",\"program\":\"keys_startup_probe\",\"msg\":\"no configuration\"");
        return 1;
    }
    for (int run = 1; run <= 2; run++) {
        const int r = startupFxn(env);
        vb_tracef("\"kind\":\"log\",\"program\":\"keys_startup_probe\",\"msg\":\"run %d result %d screen %d\"", run, r,
                  env->screen.load());
    }
    for (;;) {
        WatchDocReset();
        plat_sleep_ms(500);
    }
}
