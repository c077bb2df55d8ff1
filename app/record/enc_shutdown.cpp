// The shutdown and mode-change procedures of record mode. Every step goes
// through recIo(), in the order the procedures are known by: the servers
// and the MICOM rely on it.
#include "app/record/enc_shutdown.h"

#include <signal.h>

#include "app/main.h"
#include "app/record/enc_io.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "devices/lamps.h"
#include "msg/sys_records.h"

namespace {

constexpr int kPromptShutdown = 8;
constexpr int kPromptPowerDown = 18;
constexpr int kPromptDriving = 30;
constexpr int kPromptParking = 44;
constexpr int kTransparencyOpaque = 255;
constexpr unsigned kWaitPassMs = 100;
constexpr int kResendPasses = 50;   // SIGUSR2 again every 5 s
constexpr int kQuietPasses = 100;   // the liveness script only after 10 s
constexpr unsigned kHaltWaitMs = 100000;

const char* const kAvServer = "av_server.out";
const char* const kLauncher = "tinyLauncher";

const RecordIo& io() { return recIo(); }

// The four pause flags: the G-sensor, the server polling, the status
// prompts and the GPS prompt.
void set_pause_flags(int value) {
    g_rec.axisPause = value;
    g_rec.MsgPause = value;
    g_rec.f_noSound = value;
    g_rec.f_noGPSSound = value;
}

int supply_volts(EnvData* env) { return env->battery.load().volts; }

// Asks the recorder to close its file and stop, when it runs. The answer
// that counts is the one to this request: an answer to an earlier stop
// (`g_avi_stop` stays set once seen) must not end this wait.
// Returns 1 when the request was sent.
int request_recorder_stop(void) {
    const int pid = io().find(REC_RECORDER_NAME);
    if (pid <= 0)
        return 0;
    g_avi_stop = 0;
    io().signal(pid, SIGUSR2);
    return 1;
}

void touch_sdchk(void) { io().shell("touch /mnt/mmc/sdchk"); }

// The power-downs that end with the MICOM cutting the power never unmount
// the card: what they left on it (the clean-shutdown and over-temperature
// markers, the settings, the recorder's last file) must reach it first.
void flush_card(void) { io().shell("sync"); }

// Step 1 of DC_LowPower and its forced variant.
void pause_for_power_down(void) {
    set_pause_flags(1);
    io().sleep_ms(1000);
}

// Step 4 of DC_LowPower and its forced variant: a short wait for the
// recorder's answer.
void stop_recorder_briefly(void) {
    if (!request_recorder_stop())
        return;
    for (int i = 0; i < 21 && !g_avi_stop; ++i)
        io().sleep_ms(10);
}

// The halt of a mode change; the steps after it run only when the system
// did not go down.
void halt_for_mode_change(EnvData* env) {
    io().micom(env, MC_WATCHDOG, 0);
    io().shell("halt");
    io().sleep_ms(kHaltWaitMs);
}

} // namespace

void RecSaveSettings(EnvData* env) {
    if (g_rec.g_post_proc > 0)
        io().save(env);
}

// ---- supply loss ------------------------------------------------------------------

void DcLossShutdown(EnvData* env) {
    g_rec.dc_off_working = 1;
    g_rec.g_PowerSWBlock = 1;
    g_rec.axisPause = 1;
    g_rec.f_noSound = 1;
    g_rec.f_noGPSSound = 1;
    io().sleep_ms(1000);
    RecSaveSettings(env);
    io().server(SRV_POWER_OFF_EVENT, 0);
    io().server(SRV_AV_PAUSE, 0);
    g_rec.s_DcOff = 1;
    DC_Off(env);
    power_down();
}

void DC_Off(EnvData* env) {
    io().sleep_ms(800);
    request_recorder_stop();
    RecSignalNamed(kAvServer, SIGKILL);
    for (int i = 0; i < 10 && !g_avi_stop; ++i) {
        RecSignalNamed(REC_RECORDER_NAME, SIGUSR2);
        io().sleep_ms(100);
    }
    g_rec.axisPause = 1;
    g_rec.f_noSound = 1;
    g_rec.f_noGPSSound = 1;
    RecSignalNamed(kLauncher, SIGKILL);
    touch_sdchk();
    io().shell("umount -f /mnt/mmc");
    // The shutdown prompt is heard even when prompts are off.
    if (env->cfg != nullptr)
        env->cfg->mute = 0;
    io().prompt(env, kPromptShutdown);
}

void power_down(void) {
    io().lamp(GIO_GPS_LAMP, 0);
    io().micom(nullptr, MC_HALT, 0);
    io().sleep_ms(100);
    io().shell("halt");
    io().sleep_ms(kHaltWaitMs);
}

// ---- the recorder stop handshake ------------------------------------------------------

int WaitAviSaveStop(EnvData* env, int kind) {
    if (!request_recorder_stop())
        return 0;
    for (int i = 0; !g_avi_stop;) {
        io().sleep_ms(kWaitPassMs);
        ++i;
        if (i % kResendPasses == 0)
            RecSignalNamed(REC_RECORDER_NAME, SIGUSR2);
        if (i <= kQuietPasses)
            continue;
        io().shell(REC_LIVENESS_SCRIPT);
        if (io().exists(REC_LIVE_FILE)) {
            RecSignalNamed(REC_RECORDER_NAME, SIGUSR2);
            io().shell("rm " REC_LIVE_FILE);
            continue;
        }
        if (!io().exists(REC_DEAD_FILE))
            continue;
        // Reported dead: asked once more before it is believed.
        io().shell("rm " REC_DEAD_FILE);
        io().shell(REC_LIVENESS_SCRIPT);
        if (io().exists(REC_DEAD_FILE)) {
            io().shell("rm " REC_DEAD_FILE);
            return 0;
        }
        io().shell("rm " REC_LIVE_FILE);
        g_rec.s_Error = 1;
        env->errorKind = kind;
        return -1;
    }
    return 0;
}

// ---- power-downs -------------------------------------------------------------------------

void DC_LowPower(EnvData* env) {
    pause_for_power_down();
    io().server(SRV_POWER_OFF_EVENT, 0);
    io().server(SRV_AV_PAUSE, 0);
    io().micom(env, MC_WATCHDOG, 0);
    touch_sdchk();
    RecSaveSettings(env);
    stop_recorder_briefly();
    flush_card();
    // The supervisor's power-downs are silent; the power key's announces
    // itself.
    if (!g_rec.init_lowbattery_off && !g_rec.init_temp_off) {
        io().sleep_ms(1000);
        io().micom(env, MC_WATCHDOG, 0);
        io().prompt(env, kPromptPowerDown);
        io().sleep_ms(1000);
    }
    if (g_rec.s_KeyPowerDown == 1) {
        io().micom(env, MC_WATCHDOG, 0);
        io().prompt(env, kPromptShutdown);
        io().sleep_ms(1000);
    }
}

void force_DC_LowPower(EnvData* env) {
    pause_for_power_down();
    io().server(SRV_POWER_OFF_EVENT, 0);
    io().server(SRV_AV_PAUSE, 0);
    touch_sdchk();
    RecSaveSettings(env);
    stop_recorder_briefly();
    flush_card();
}

namespace {
void timer_power_off(EnvData* env, unsigned before_ms, unsigned after_ms) {
    io().transparency(kTransparencyOpaque);
    touch_sdchk();
    io().server(SRV_AV_STOP, 1);
    io().server(SRV_WAIT_AV, 0);
    flush_card();
    io().sleep_ms(before_ms);
    io().micom(env, MC_TIMER_OFF, 0);
    io().sleep_ms(after_ms);
}
} // namespace

void ACC_TimerOuttoblockDischarging(EnvData* env) { timer_power_off(env, 4000, 2000); }

void force_ACC_TimerOuttoblockDischarging(EnvData* env) { timer_power_off(env, 1000, 1000); }

// ---- mode changes ----------------------------------------------------------------------------

int Go2Park(EnvData* env) {
    if (g_rec.parking_mode == 1)
        return 0;
    g_rec.parking_mode = 1;
    set_pause_flags(1);
    env->recMode.update([](RecModeRecord& r) { r.mode = REC_MODE_PARKING; });
    g_rec.uiDrawReflash = 1;
    env->recReady = 0;
    io().sleep_ms(500);
    io().sleep_ms(500);
    io().server(SRV_AV_PAUSE, 0);
    if (io().supplyOn() && supply_volts(env) > 4)
        io().prompt(env, kPromptParking);
    const int autoParking = env->cfg != nullptr ? env->cfg->autoParking : 0;
    if (autoParking == 0)
        io().server(SRV_POWER_OFF_EVENT, 0);
    const int r = WaitAviSaveStop(env, REC_ERROR_PARKING);
    halt_for_mode_change(env);

    // Still running: the halt did not take effect.
    if (autoParking == 1) {
        io().server(SRV_PARKING_ENTER, 0);
        io().server(SRV_AV_START, 0);
        io().sleep_ms(500);
        if (env->recMode.load().byte2 == 0)
            io().server(SRV_ALARM_SCHEDULE, 1);
        env->recReady = 1;
        set_pause_flags(0);
        io().server(SRV_ALARM_SCHEDULE, 2);
        return r;
    }
    RecSaveSettings(env);
    io().prompt(env, kPromptPowerDown);
    io().micom(env, MC_LOW_BATTERY, 0);
    for (;;)
        io().sleep_ms(1000);
}

int Go2Drive(EnvData* env) {
    if (g_rec.parking_mode != 1)
        return 0;
    // The recording-mode record keeps its mode: only the restart changes it.
    g_rec.parking_mode = 0;
    set_pause_flags(1);
    env->recReady = 0;
    io().micom(env, MC_CUTOFF, 0);
    for (int i = 0; i < 6; ++i)
        io().sleep_ms(500);
    io().server(SRV_AV_PAUSE, 0);
    io().sleep_ms(1000);
    if (io().supplyOn() && supply_volts(env) > 4)
        io().prompt(env, kPromptDriving);
    const int r = WaitAviSaveStop(env, REC_ERROR_PARKING);
    halt_for_mode_change(env);

    // Still running: the halt did not take effect.
    io().server(SRV_DRIVING_ENTER, 0);
    io().sleep_ms(100);
    io().server(SRV_AV_START, 0);
    io().sleep_ms(2000);
    set_pause_flags(0);
    g_rec.parking_mode = 0;
    io().server(SRV_ALARM_SCHEDULE, 1);
    io().sleep_ms(100);
    io().server(SRV_ALARM_SCHEDULE, 2);
    env->recReady = 1;
    return r;
}
