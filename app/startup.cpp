// startup.cpp - the start-up screen.
#include "app/startup.h"

#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "app/env_devices.h"
#include "platform/platform.h"

namespace {

const int kPromptOrderlyStart = 23;
const int kPromptAfterHighTemp = 3;

// Set by the first run; the server and the GPS program are started once.
int gInitStart;

// Starts the system server with its path as the only argument; the
// child's id, or -1 when it could not be started.
int start_server(void) {
    const char* const argv[] = {"/opt/nvcx/system_server", nullptr};
    return plat_spawn_nowait(argv);
}

} // namespace

int startupPrompt(int lastMode, int (*accOn)(void)) {
    if ((lastMode == 0 || lastMode == 255) && accOn()) return kPromptOrderlyStart;
    if (lastMode == 3) return kPromptAfterHighTemp;
    return 0;
}

const char* startupGpsCommand(int factory, int gpsDebug) {
    return factory != 1 && gpsDebug ? "/opt/nvcx/gpslog &" : "/opt/nvcx/gpsfeed &";
}

int startupFxn(EnvData* env) {
    if (!gInitStart) {
        gInitStart = 1;
        plat_system("amixer set 'PGA' 2");
        const int pid = start_server();
        env->serverPid = pid;
        if (pid > 0) {
            if (g_FactoryCheck == 1) {
                plat_system(startupGpsCommand(g_FactoryCheck, g_GpsDebug));
                env->screen = SCREEN_DEBUG;
                return 2;
            }
            if (check_sd_gio_connected()) {
                const int prompt = startupPrompt(g_last_mode, check_acc_gio_on);
                if (prompt != 0) voice_normal_play_info(env, prompt);
            }
            plat_system(startupGpsCommand(g_FactoryCheck, g_GpsDebug));
        }
    }
    env->screen = SCREEN_ENCODE;
    return 2;
}
