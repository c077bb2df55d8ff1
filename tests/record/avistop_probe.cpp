// avistop_probe - a board program that a scenario installs as the unit's
// controller (`controller avistop_probe`) to show that every stop of the
// recorder waits for its own answer: it starts the system server and
// recording as the record screen does, stops the recorder once with the
// stop handshake (the recorder answers: g_avi_stop is set), starts
// recording again, then stops it as a mode change does before its halt,
// and unmounts the card. Each step is traced as a `probe` entry.
// It calls itself "dvrctl" so that the recorder's answers reach it.
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>

#include "app/main.h"
#include "app/record/enc_shutdown.h"
#include "app/system_conf.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "msg/KavriDrvMsg.h"
#include "msg/alarm_msg_drv.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

namespace {

void step(const char* name, long result) {
    vb_tracef("\"kind\":\"probe\",\"step\":\"%s\",\"result\":%ld", name, result);
}

SystemConfig s_cfg;

} // namespace

int main() {
    plat_init("avistop_probe");
    prctl(PR_SET_NAME, "dvrctl", 0, 0, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = signalHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);

    SystemCfgDefaults(&s_cfg);
    g_env.cfg = &s_cfg;
    plat_system("mount -t vfat /dev/mmcblk0p1 /mnt/mmc");
    plat_system("mkdir -p /mnt/mmc/rec");
    const char* const server[] = {"/opt/nvcx/system_server", nullptr};
    plat_spawn_nowait(server);
    step("ready", WaitforSystemReady());
    SysDrvInit(6);
    AlarmDrvInit(6);
    KavriDrvInit(6);
    const int32_t boot[5] = {3, 1, 0, 0, 0};
    SysDoBootProc(boot, sizeof boot);
    KYR_waitMsecs(3000);

    // The first stop: answered.
    step("first_stop", WaitAviSaveStop(&g_env, 3));
    step("answered", g_avi_stop.load());
    SysDrvSetAvStart(nullptr, 0);
    KYR_waitMsecs(3000);

    // The second stop: the card goes once the recorder has answered it.
    step("second_stop", WaitAviSaveStop(&g_env, 3));
    plat_system("umount -f /mnt/mmc");
    for (;;)
        KYR_waitMsecs(1000);
}
