// msgprobe - a board program for the scenario tests of the message
// drivers: waits for the system server as the controller does, then talks
// to every stand-in through the real drivers as client 5 (a number of its
// own, so the controller's replies stay the controller's) and traces each
// step as a `probe` entry with `step` and `result`.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board/proto.h"
#include "devices/interface.h"
#include "msg/KavriDrvMsg.h"
#include "msg/alarm_msg_drv.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

namespace {

constexpr int kClient = 5;

void step(const char* name, long result)
{
    vb_tracef("\"kind\":\"probe\",\"step\":\"%s\",\"result\":%ld", name, result);
}

bool exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Polls the AV state once a board second until it equals `want`; the
// number of polls, or -1.
int wait_av(int want)
{
    for (int i = 1; i <= 10; i++) {
        plat_sleep_ms(1000);
        int32_t av = 255;
        SysDrvGetAVState(&av, 4);
        if (av == want)
            return i;
    }
    return -1;
}

int run_player(const char* file)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/opt/nvcx/decode", "/opt/nvcx/decode", "-c", "-v", file, "-y", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int liveness()
{
    plat_system("/opt/nvcx/checklive_avsaved.sh");
    int live = exists("/tmp/live_saved"), dead = exists("/tmp/dead_saved");
    return live && !dead ? 1 : (dead && !live ? 0 : -1);
}

} // namespace

int main(int argc, char** argv)
{
    plat_init("msgprobe");
    const char* what = argc > 1 ? argv[1] : "all";
    step("ready", WaitforSystemReady());
    step("sys_init", SysDrvInit(kClient));

    if (strcmp(what, "liveness") == 0) {
        step("liveness", liveness());
        return 0;
    }
    if (strcmp(what, "player") == 0) {
        step("player", run_player("/mnt/mmc/rec/probe.avi"));
        return 0;
    }

    uint8_t cfg[164];
    for (int i = 0; i < 164; i++)
        cfg[i] = static_cast<uint8_t>(i);
    step("set_config", SysDrvSetConfigData(cfg, sizeof cfg));
    int32_t boot[5] = {1, 1, 0, 0, 0};
    step("boot_proc", SysDoBootProc(boot, sizeof boot));
    step("av_running", wait_av(1));

    step("alarm_init", AlarmDrvInit(kClient));
    step("axis_trigger", SendAlarmAxisTrigger());
    // The server reports the clip once the alarm process has taken the
    // message: asked again until it does (a loaded machine may take a while).
    uint8_t rec[20] = {};
    int r = -1;
    for (int tries = 0; tries < 50; ++tries) {
        plat_sleep_ms(100);
        r = SysDrvGetRecMode(rec, 20);
        if (r != 0 || rec[16] != 0)
            break;
    }
    step("rec_event", r == 0 ? rec[16] * 10 + rec[3] / 2 : -1); // 21 while the clip runs

    step("av_init", KavriDrvInit(kClient));
    step("power_off_event", SetPowerOffEvent(0));

    int32_t one = 1;
    SysDrvAvStop(&one, 4);
    step("av_stopped", wait_av(0));
    step("avstop_marker", exists("/tmp/avstop.act"));
    SysDrvSetAvStart(nullptr, 0);
    step("av_restarted", wait_av(1));

    // The manual key's clip goes to its own folder.
    step("manual_trigger", SendAlarmForceRecTrigger());
    plat_sleep_ms(500);

    int rec_pid = proc2pid("Kavri_avi_save");
    step("recorder_signalled", rec_pid > 0 ? kill(rec_pid, SIGUSR2) : -1);
    step("liveness", liveness());
    return 0;
}
