// gpsclock_probe - the controller dvrctl, whole, with one more thread that
// watches the GPS clock correction the status thread makes: once record
// mode records, every second it traces a `probe` entry `gps` with whether
// the correction has run (`done`), the fix record's time (`fix`: UTC as
// the status thread fetched it, or local time right after the correction
// shifted it) and the unit's clock. A scenario installs it with
// `controller gpsclock_probe`; it calls itself "dvrctl" so that the
// recorder's answers reach it.
#include <pthread.h>
#include <sys/prctl.h>

#include "app/main.h"
#include "app/record/enc_clock.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {

void* watch_gps_clock(void*) {
    EnvData* env = &g_env;
    while (env->recReady.load() == 0)
        KYR_waitMsecs(500);
    for (;;) {
        KYR_waitMsecs(1000);
        vb_tracef("\"kind\":\"probe\",\"step\":\"gps\",\"done\":%d,\"fix\":%.3f,\"clock\":%lld", EncGpsClockDone(),
                  env->gpsFix.load().fixTime, static_cast<long long>(plat_time()));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_NAME, "dvrctl", 0, 0, 0);
    pthread_t t;
    pthread_create(&t, nullptr, watch_gps_clock, nullptr);
    pthread_detach(t);
    return dvrctl_main(argc, argv);
}
