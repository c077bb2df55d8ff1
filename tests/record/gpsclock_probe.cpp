// gpsclock_probe - the controller dvrctl, whole, with one more thread that
// does the GPS-clock step of the status thread: once record mode records,
// every second it fetches the GPS state and, with a state, the fix and the
// recording-mode record from the system server (under hMSQ_Sem, as the
// status thread polls), and calls gpsupdate_localtime while the state is 2
// (valid fix) and no event recording runs. Each call is traced as a
// `probe` entry with the state, the fix time before and after the call and
// the unit's clock. A scenario installs it with `controller
// gpsclock_probe`; it calls itself "dvrctl" so that the recorder's answers
// reach it.
#include <pthread.h>
#include <sys/prctl.h>

#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_clock.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "msg/sem_util.h"
#include "msg/sys_msg_drv.h"
#include "msg/sys_records.h"
#include "platform/platform.h"

namespace {

constexpr int kGpsFix = 2;

void* gps_clock_step(void*) {
    EnvData* env = &g_env;
    while (env->recReady.load() == 0 || hMSQ_Sem == nullptr)
        KYR_waitMsecs(500);
    for (;;) {
        KYR_waitMsecs(1000);
        int32_t state = 0;
        RecModeRecord mode{};
        GpsData fix{};
        if (SemWait(hMSQ_Sem) != 0)
            continue;
        SysDrvGetGPSState(&state, sizeof state);
        if (state != 0 && SysDrvGetGPSFixData(&fix, sizeof fix) >= 0)
            env->gpsFix.store(fix);
        SysDrvGetRecMode(&mode, sizeof mode);
        SemRelease(hMSQ_Sem);
        if (state != kGpsFix || mode.recEvent != 0)
            continue;
        const double before = env->gpsFix.load().fixTime;
        gpsupdate_localtime(env);
        vb_tracef("\"kind\":\"probe\",\"step\":\"gps\",\"state\":%d,\"before\":%.3f,\"after\":%.3f,\"clock\":%lld",
                  static_cast<int>(state), before, env->gpsFix.load().fixTime,
                  static_cast<long long>(plat_time()));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_NAME, "dvrctl", 0, 0, 0);
    pthread_t t;
    pthread_create(&t, nullptr, gps_clock_step, nullptr);
    pthread_detach(t);
    return dvrctl_main(argc, argv);
}
