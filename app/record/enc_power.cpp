// Power supervision of record mode: the per-pass decisions of the four
// monitors and the thread bodies that feed them.
#include "app/record/enc_power.h"

#include <signal.h>
#include <sys/time.h>

#include "app/env_devices.h"
#include "app/key.h"
#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_io.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {

// Passes of the same kind that make a mode change (the 7th is acted on).
constexpr int kIgnitionPasses = 5;
constexpr int kLossPasses = 6;
constexpr int kDcChecks = 4;
constexpr int kFallbackPasses = 200;
constexpr int kFallbackPauseMs = 10000;
constexpr int kHotLimitC = 97;
constexpr int kHotTicks = 10 * CFG_TICKS_PER_S;
constexpr int kLowTicks = 5 * CFG_TICKS_PER_MIN;
constexpr int k24VoltAbove = 15;
constexpr int kMinVoltsForLimit = 10;
constexpr int kRetryMs = 1000;
constexpr int kLimitPauseMs = 10000;

WakeChannel s_cfgRun = WAKE_CHANNEL_INITIALIZER; // s_cfgRunCond / s_cfgConMutex

// Refreshes the supply record from the MICOM and returns it.
SupplyRecord read_supply(EnvData* env) {
    SupplyRecord b = env->battery.load();
    BatteryReadInfo(&b, env->voltOffset);
    env->battery.store(b);
    return b;
}

void arm_timer(int first_ms) {
    gDcTimer = KYR_Delete_timer(gDcTimer.load(), 0);
    gDcTimer = KYR_Create_timer(first_ms, SM_TIMER_PERIOD_MS, SIGRTMAX - 1, 1);
}

} // namespace

// ---- main-loop evaluation ------------------------------------------------------------

PowerDecision MainPowerPass(MainPowerCounts* c, const MainPowerInputs& in, RecordState& rec) {
    PowerDecision d = POWER_STAY;
    const bool supply = in.line == 1 && in.volts > 4;
    const int parking = rec.parking_mode;
    if (supply) {
        // Only ignition readings against the current mode count; the
        // counts are not cleared by other passes, so glitches add up.
        if ((parking == 1 && in.accOn) || (parking == 0 && in.accOff)) {
            if (in.accOff) {
                c->accOn = 0;
                if (c->accOff > kIgnitionPasses) {
                    c->accOff = 0;
                    d = POWER_GO_PARK;
                } else {
                    c->accOff++;
                }
            } else {
                c->accOff = 0;
                if (c->accOn > kIgnitionPasses) {
                    d = POWER_GO_DRIVE;
                    c->accOn = 0;
                } else {
                    c->accOn++;
                }
            }
        }
    } else {
        if (in.volts <= 3 || in.line != 1)
            c->loss++;
        if (in.line == 1 && in.volts == 4) {
            c->loss = 0;
            rec.dc_off_working = 0;
        }
    }
    if (in.line == 0 || in.volts <= 3)
        rec.DC_check++;
    if (c->loss > kLossPasses && rec.dc_off_working == 0 && rec.DC_check > kDcChecks && in.dcOff)
        d = POWER_SUPPLY_LOSS;
    else if (in.volts <= 3 && rec.dc_off_working == 0 && rec.DC_check > kDcChecks)
        d = POWER_SUPPLY_LOSS;
    return d;
}

void EncPowerEvaluate(EnvData* env, MainPowerCounts* c) {
    MainPowerInputs in;
    in.line = dm355_gio_read_settled(GIO_DC);
    in.volts = env->battery.load().volts;
    in.accOn = check_acc_gio_on();
    in.accOff = check_acc_gio_off();
    in.dcOff = check_dc_gio_off();
    switch (MainPowerPass(c, in, g_rec)) {
    case POWER_GO_PARK:
        Go2Park(env);
        break;
    case POWER_GO_DRIVE:
        Go2Drive(env);
        break;
    case POWER_SUPPLY_LOSS:
        DcLossShutdown(env);
        break;
    case POWER_STAY:
        break;
    }
}

// ---- forced-shutdown fallback --------------------------------------------------------------

ForcedShutdown ForcedFallbackPass(int* count, const RecordState& rec) {
    if (!rec.init_timer_off && !rec.init_temp_off && !rec.init_lowbattery_off) {
        *count = 1;
        return FORCED_NONE;
    }
    const int n = (*count)++;
    if (n % kFallbackPasses != 0)
        return FORCED_NONE;
    if (rec.init_timer_off)
        return FORCED_TIMER;
    if (rec.init_temp_off)
        return FORCED_HIGH_TEMP;
    return FORCED_LOW_BATTERY;
}

void EncForcedFallback(EnvData* env, int* count) {
    const RecordIo& io = recIo();
    switch (ForcedFallbackPass(count, g_rec)) {
    case FORCED_NONE:
        return;
    case FORCED_TIMER:
        force_ACC_TimerOuttoblockDischarging(env);
        break;
    case FORCED_HIGH_TEMP:
        force_DC_LowPower(env);
        io.micom(env, MC_HIGH_TEMP, 0);
        break;
    case FORCED_LOW_BATTERY:
        force_DC_LowPower(env);
        io.micom(env, MC_LOW_BATTERY, 0);
        break;
    }
    io.sleep_ms(kFallbackPauseMs);
}

// ---- Sm_v2thread -------------------------------------------------------------------------

namespace {
// The flags of a pending power-down: the shutdown armed, the power block,
// the G-sensor and both kinds of prompts paused.
void set_power_down_flags(RecordState& rec, int value) {
    rec.dc_off_working = value;
    rec.g_PowerSWBlock = value;
    rec.axisPause = value;
    rec.f_noSound = value;
    rec.f_noGPSSound = value;
}
} // namespace

void SmArmFlags(RecordState& rec) { set_power_down_flags(rec, 1); }

void SmCancelFlags(RecordState& rec) { set_power_down_flags(rec, 0); }

SmAction SmPass(const SmInputs& in, RecordState& rec) {
    if (!in.keyEvent) {
        if (in.line == 0 || in.volts <= 3)
            rec.DC_check++;
        const bool loss = (in.line == 0 || in.volts2 <= 3);
        if (loss && rec.dc_off_working == 0 && rec.DC_check > kDcChecks) {
            SmArmFlags(rec);
            rec.DC_check = 0;
            return SM_ARM_LOSS;
        }
        return SM_NONE;
    }
    if (in.code != POWER_KEY_CODE)
        return SM_NONE;
    if (in.value == 1 && rec.dc_off_working == 0) {
        SmArmFlags(rec);
        return SM_ARM_KEY;
    }
    if (in.value == 0 && rec.s_DcOff == 0) {
        SmCancelFlags(rec);
        return SM_CANCEL;
    }
    return SM_NONE;
}

int Sm_v2thread(EnvData* env) {
    gDcTimer = KYR_Delete_timer(gDcTimer.load(), 0);
    g_rec.g_PowerSWBlock = 0;
    KeySysOpen(env);
    for (;;) {
        KeyRecord event{};
        SmInputs in{};
        // The event's code as the reader mapped it (lastSysKey of the
        // event taken from the mailbox); the mailbox is empty again.
        in.code = KeySysWaitEvent(env, &event, 1000);
        if (in.code != 0) {
            in.keyEvent = 1;
            in.value = event.value;
        } else {
            in.line = dm355_gio_read_settled(GIO_DC);
            in.volts = read_supply(env).volts;
            in.volts2 = read_supply(env).volts;
        }
        SmStep(in, g_rec);
    }
}

SmAction SmStep(const SmInputs& in, RecordState& rec) {
    const bool release = in.keyEvent && in.value == 0 && hDcOff_Sem != nullptr;
    if (release)
        pthread_mutex_lock(hDcOff_Sem);
    const SmAction action = SmPass(in, rec);
    switch (action) {
    case SM_ARM_LOSS:
        arm_timer(SM_LOSS_FIRST_MS);
        break;
    case SM_ARM_KEY:
        arm_timer(SM_KEY_FIRST_MS);
        break;
    case SM_CANCEL:
        gDcTimer = KYR_Delete_timer(gDcTimer.load(), 0);
        break;
    case SM_NONE:
        break;
    }
    if (release)
        SemRelease(hDcOff_Sem);
    return action;
}

// ---- the supply-loss timer --------------------------------------------------------------------

DcTimerStage DcTimerStageOf(const RecordState& rec) { return rec.s_DcOff ? DC_STAGE_OFF : DC_STAGE_PAUSE; }

void HandlerTimerDC(void) {
    // An expiry that finds a stage still running is dropped; the next one
    // 2 s later tries again.
    if (hDcOff_Sem == nullptr || pthread_mutex_trylock(hDcOff_Sem) != 0)
        return;
    // An expiry already on its way when a release cancelled the timer.
    if (g_rec.dc_off_working == 0) {
        SemRelease(hDcOff_Sem);
        return;
    }
    EnvData* env = KYR_GetEnvData();
    const RecordIo& io = recIo();
    if (DcTimerStageOf(g_rec) == DC_STAGE_PAUSE) {
        // Recording paused and the settings safe: a release of the power
        // key no longer cancels.
        g_rec.axisPause = 1;
        g_rec.f_noSound = 1;
        g_rec.f_noGPSSound = 1;
        RecSaveSettings(env);
        io.server(SRV_POWER_OFF_EVENT, 0);
        io.server(SRV_AV_PAUSE, 0);
        g_rec.s_DcOff = 1;
    } else {
        gDcTimer = KYR_Delete_timer(gDcTimer.load(), 0);
        DC_Off(env);
        power_down();
    }
    SemRelease(hDcOff_Sem);
}

// ---- configthread -------------------------------------------------------------------------------

int ConfigTempC(int raw) { return raw == 0 ? 0 : (raw * 423 - 284679) / 1024; }

int ConfigHotPass(ConfigCounts* c, int rawTemp) {
    if (ConfigTempC(rawTemp) <= kHotLimitC) {
        c->hot = 0;
        return 0;
    }
    return c->hot++ > kHotTicks;
}

int ConfigLowPass(ConfigCounts* c, int battery12, int battery24, int volts, int tenths) {
    if (battery12 <= 0 && battery24 <= 0) {
        c->low = 0;
        return 0;
    }
    const int vt = volts * 10 + tenths;
    // A supply above 15 V is a 24 V vehicle.
    const int low = (volts <= k24VoltAbove && battery12 >= vt) || (volts > k24VoltAbove && battery24 >= vt);
    int fire = 0;
    if (low)
        fire = c->low++ > kLowTicks;
    // Cleared only after two non-low verdicts in a row, taken when the
    // count stands at a multiple of 10.
    if (c->low % 10 == 0) {
        if (low == c->lastLow && !low)
            c->low = 0;
        else
            c->lastLow = low;
    }
    return fire;
}

int ConfigTimerPass(int limitHours, int volts, int64_t elapsedS) {
    return limitHours != 0 && volts > kMinVoltsForLimit && elapsedS > static_cast<int64_t>(limitHours) * 3600;
}

namespace {

// The MICOM power-down request again and again until the power goes; a
// request that fails is retried after a second.
[[noreturn]] void power_down_until_cut(EnvData* env, RecMicomCmd cmd) {
    const RecordIo& io = recIo();
    for (;;)
        if (io.micom(env, cmd, 0) < 0)
            io.sleep_ms(kRetryMs);
}

void hot_shutdown(EnvData* env) {
    recIo().shell("touch /mnt/mmc/setting/temp");
    g_rec.init_temp_off = 1;
    DC_LowPower(env);
    g_rec.init_temp_off = 0;
    power_down_until_cut(env, MC_HIGH_TEMP);
}

void low_shutdown(EnvData* env) {
    g_rec.init_lowbattery_off = 1;
    DC_LowPower(env);
    g_rec.init_lowbattery_off = 0;
    power_down_until_cut(env, MC_LOW_BATTERY);
}

// The parking limit: the time in parking is kept for every pass with a
// limit and enough supply.
void parking_limit(EnvData* env, int volts) {
    const int limit = g_rec.TIMEOUT_OF_PARK;
    if (limit == 0 || volts <= kMinVoltsForLimit)
        return;
    struct timeval now;
    plat_gettimeofday(&now);
    g_rec.TimeOffcurtv.store(now);
    const int64_t elapsed = now.tv_sec - g_rec.AccStartTimrVal.load().tv_sec;
    g_rec.TimeOfflapsed = static_cast<int>(elapsed);
    if (!ConfigTimerPass(limit, volts, elapsed))
        return;
    g_rec.TIMEOUT_OF_PARK = 0;
    g_rec.TimeOfflapsed = 0;
    now.tv_sec = 0;
    g_rec.TimeOffcurtv.store(now);
    g_rec.init_timer_off = 1;
    ACC_TimerOuttoblockDischarging(env);
    g_rec.init_timer_off = 0;
    recIo().sleep_ms(kLimitPauseMs);
}

} // namespace

int configthread(EnvData* env) {
    Pause_test(hPauseProcess);
    ConfigCounts c{};
    c.security = env->securityLed;
    for (;;) {
        WakeChannel_wait(&s_cfgRun, CFG_PERIOD_MS);
        c.n++;
        // A change of the security light is saved at power-down.
        if (env->securityLed != c.security) {
            c.security = env->securityLed;
            g_rec.g_post_proc++;
        }
        if (c.n % (5 * CFG_TICKS_PER_S) == 0)
            read_supply(env);
        if (g_rec.parking_mode == 0)
            continue;
        const SystemConfig* cfg = env->cfg;
        if (cfg == nullptr)
            continue;
        SupplyRecord b = env->battery.load();
        if (cfg->tempOff == 1 && ConfigHotPass(&c, b.temp))
            hot_shutdown(env);
        if (cfg->battery12 > 0 || cfg->battery24 > 0) {
            if (b.volts * 10 + b.tenths == 0)
                b = read_supply(env);
        }
        if (ConfigLowPass(&c, cfg->battery12, cfg->battery24, b.volts, b.tenths))
            low_shutdown(env);
        parking_limit(env, b.volts);
    }
}
