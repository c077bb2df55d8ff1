// The record-mode screen: entry, main loop, the recording start, the
// worker threads, and the helpers of its start.
#include "app/record/enc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app/env_devices.h"
#include "app/key.h"
#include "app/main.h"
#include "app/record/enc_axis.h"
#include "app/record/enc_clock.h"
#include "app/record/enc_keys.h"
#include "app/record/enc_led.h"
#include "app/record/enc_power.h"
#include "app/record/enc_ui.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "devices/lamps.h"
#include "msg/KavriDrvMsg.h"
#include "msg/alarm_msg_drv.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

Pause_Handle hPauseProcess;
SemHandle hMSQ_Sem;
SemHandle huiDraw_Sem;
SemHandle hDcOff_Sem;

namespace {

constexpr int kProcessNumber = 6; // the controller on all three protocols
constexpr int kKeyWaitMs = 500;
constexpr int kPromptParking = 31;
constexpr int kPromptDriving = 9;
constexpr int kTransparencyRecord = 34;
constexpr int kTransparencyOpaque = 255;

// Adapts an int(EnvData*) body to the signature pthread_create needs; the body's result is
// dropped.
template <int (*Body)(EnvData*)>
void* thread_entry(void* env) {
    Body(static_cast<EnvData*>(env));
    return nullptr;
}

// The parking clock starts at every entry.
void start_parking_clock(void) {
    // Both stored times come from readings taken back to back, so the elapsed parking time starts
    // near zero, and TimeOfflapsed is reset to match.
    struct timeval start, cur;
    plat_gettimeofday(&start);
    plat_gettimeofday(&cur);
    if (start.tv_sec == 0) {
        plat_gettimeofday(&start);
        plat_gettimeofday(&cur);
    }
    g_rec.AccStartTimrVal.store(start);
    g_rec.TimeOffcurtv.store(cur);
    g_rec.TimeOfflapsed = 0;
}

// Any index outside the table, including negatives, yields 0.
int parking_limit_hours(int index) {
    if (index < 0 || index >= static_cast<int>(gTimeoutOfParking_tbs.size()))
        return 0;
    return gTimeoutOfParking_tbs[static_cast<size_t>(index)];
}

} // namespace

// ---- the worker threads' wait ---------------------------------------------------

int WakeChannel_wait(WakeChannel* ch, int ms) {
    // The deadline is absolute and is computed before locking, so time spent waiting for the mutex
    // counts against `ms`.
    struct timespec deadline;
    MiliSecFromNow(&deadline, ms);
    pthread_mutex_lock(&ch->mutex);
    const int r = plat_cond_timedwait(&ch->cond, &ch->mutex, &deadline);
    pthread_mutex_unlock(&ch->mutex);
    return r;
}

// ---- entry ------------------------------------------------------------------------

EncEntryPlan EncPlanEntry(const EncEntryInputs& in) {
    // The plan starts from the start-up's mode and boot mode; a parking value of -1 leaves
    // parking_mode untouched.
    EncEntryPlan p{};
    p.mode = in.mode;
    p.bootMode = in.bootMode;
    p.parking = -1;
    // The mode of the start-up stands without a card or without a
    // conclusive ignition reading.
    if (in.card) {
        // With a card: autoParking 0 always gives driving. With autoParking 1, accOn 1 and accOff
        // 0 gives driving, and accOff 1 gives parking even if accOn is 1. If both readings are 0,
        // the start-up mode stays.
        if (in.autoParking == 0 || (!in.accOff && in.accOn)) {
            p.mode = REC_MODE_DRIVING;
            p.bootMode = 3;
            p.parking = 0;
        } else if (in.accOff) {
            p.mode = REC_MODE_PARKING;
            p.bootMode = 2;
            p.parking = 1;
        }
    }
    p.oneTime = in.firstTime == 0;
    if (p.oneTime && in.card && in.dcOn)
        p.prompt = p.mode == REC_MODE_PARKING ? kPromptParking : kPromptDriving;
    // parking and the follow-up action depend on the final mode, including a kept start-up mode.
    // parking therefore stays -1 only when that mode is neither driving nor parking.
    if (p.mode == REC_MODE_PARKING) {
        p.parking = 1;
        p.armCutOff = 1;
    } else if (p.mode == REC_MODE_DRIVING) {
        p.parking = 0;
        p.schedule = 1;
    }
    p.openGate = p.oneTime;
    // Without a card firstTime stays 0, so the next entry again counts as the first and repeats
    // the one-time steps.
    p.setFirstTime = p.oneTime && in.card;
    return p;
}

int encodeFxn(EnvData* env) {
    KeyRecord snapshot{}; // the last key event, for the classifier
    // Set here and cleared at the end of the entry steps, so it covers the whole entry.
    g_rec.f_noGPSSound = 1;
    g_rec.is_menumode = 0;
    g_rec.f_noSound = 0;

    EncEntryInputs in{};
    in.firstTime = g_rec.firstTime;
    in.card = check_sd_gio_connected();
    in.dcOn = check_dc_gio_on();
    // Without a configuration, autoParking reads 0, which plans driving whenever a card is
    // present.
    in.autoParking = env->cfg != nullptr ? env->cfg->autoParking : 0;
    in.accOff = check_acc_gio_off();
    in.accOn = check_acc_gio_on();
    in.mode = env->recMode.load().mode;
    in.bootMode = g_rec.BOOT_MODE;
    const EncEntryPlan p = EncPlanEntry(in);
    // Only the mode field of the record changes; the rest is kept.
    env->recMode.update([&p](RecModeRecord& r) { r.mode = static_cast<uint8_t>(p.mode); });
    g_rec.BOOT_MODE = p.bootMode;
    if (p.parking >= 0)
        g_rec.parking_mode = p.parking;

    // Init_AV runs before Init_thread, so the servers are set up before any worker starts. The
    // clock file is applied last.
    if (p.oneTime) {
        g_rec.s_KeyPowerDown = 0;
        WatchDocReset();
        buffer_cache_reset(3);
        if (p.prompt != 0)
            voice_normal_play_info(env, p.prompt);
        Init_AV(env);
        Init_thread(env);
        EncApplyClockFile(ENC_CLOCK_FILE);
    }
    // Unlike the one-time steps, this runs on every entry in parking mode.
    if (p.armCutOff) {
        MicomSupply supply;
        BatterySetCutOffVolte(EnvMicomSupply(env, &supply), 1);
    }
    if (p.schedule)
        SendAlarmSchedule(1);
    LampPair_show(nullptr);
    g_rec.g_post_proc = 0;
    start_parking_clock();
    // Recomputed on every entry, so a changed timeOffIdx takes effect at the next entry.
    g_rec.TIMEOUT_OF_PARK = parking_limit_hours(env->timeOffIdx);
    if (g_UI != nullptr)
        setOsdTransparency(g_UI, kTransparencyRecord);
    // Only the one-time entry opens the gate that Init_thread created closed, then sets recReady.
    // A null gate is skipped.
    if (p.openGate) {
        if (p.setFirstTime)
            g_rec.firstTime = 1;
        if (hPauseProcess != nullptr)
            Pause_off(hPauseProcess);
        env->recReady = 1;
    }
    g_rec.f_checkAxisData = 1;
    g_rec.f_noGPSSound = 0;

    int leave = 0;
    // Each pass returns 0 until a key handler sets leave; only -1 from a pass ends the screen with
    // failure.
    while (leave == 0)
        if (EncMainPass(env, &snapshot, &leave) < 0)
            return -1;
    return 0;
}

// ---- main loop ----------------------------------------------------------------------

namespace {
// The main loop's own counters: supply and ignition, the fallback.
MainPowerCounts s_powerCounts;
// Like s_powerCounts, this persists across passes and across entries.
int s_fallbackCount = 1;
} // namespace

int EncMainPass(EnvData* env, KeyRecord* snapshot, int* leave) {
    // The watchdog is kicked in two phases: before the key wait and after the power evaluation.
    // The fallback follows the second phase.
    WatchDocResetPhase1();
    int key = keyWaitEvent(env, snapshot, kKeyWaitMs);
    EncKeyClassify(snapshot, &key);
    if (key != 0 && keyAction(key, env->hDisplay, env, leave) == -1)
        return -1;
    // The supply record is copied, updated with the voltage offset and stored back whole.
    SupplyRecord b = env->battery.load();
    BatteryReadInfo(&b, env->voltOffset);
    env->battery.store(b);
    EncPowerEvaluate(env, &s_powerCounts);
    WatchDocResetPhase2();
    EncForcedFallback(env, &s_fallbackCount);
    return 0;
}

// ---- recording start ------------------------------------------------------------------

int Init_AV(EnvData* env) {
    WaitforSystemReady();
    SysDrvInit(kProcessNumber);
    AlarmDrvInit(kProcessNumber);
    KavriDrvInit(kProcessNumber);
    // Boot mode, 1, the event-file index (never set here), 0, 0.
    const int32_t boot[5] = {g_rec.BOOT_MODE.load(), 1, 0, 0, 0};
    // The boot record is five int32 values, 20 bytes.
    SysDoBootProc(boot, sizeof boot);
    // A zero AE target sends nothing.
    if (env->aeTarget != 0)
        SetSysTargetAE(&env->aeTarget, 1);
    if (env->cfg != nullptr)
        SysDrvSetConfigData(env->cfg, sizeof(SystemConfig));
    const RecModeRecord mode = env->recMode.load();
    SysDrvSetRecMode(&mode, sizeof mode);
    AvSystemInfo info{};
    // sound is 1 only when a configuration exists and its sound field is nonzero.
    info.sound = env->cfg != nullptr && env->cfg->sound != 0 ? 1 : 0;
    return SetSystemInfoMsg(&info);
}

int Init_thread(EnvData* env) {
    // Created closed, so workers that pass it block until encodeFxn calls Pause_off. If creation
    // fails the handle is null and the workers' later checks skip it.
    hPauseProcess = Pause_create(&Pause_Attrs_DEFAULT);
    if (hPauseProcess != nullptr)
        Pause_on(hPauseProcess);
    hMSQ_Sem = MakeSem();
    huiDraw_Sem = MakeSem();
    // All three semaphores exist before any worker is created.
    hDcOff_Sem = MakeSem();
    // workerThreads: status, LED, power key, parking supervisor.
    pthread_create(&env->workerThreads[3], nullptr, thread_entry<configthread>, env);
    pthread_create(&env->workerThreads[2], nullptr, thread_entry<Sm_v2thread>, env);
    pthread_create(&env->workerThreads[1], nullptr, thread_entry<ledthread>, env);
    pthread_create(&env->workerThreads[0], nullptr, thread_entry<uithread>, env);
    return pthread_create(&env->axisThread, nullptr, thread_entry<Axisthread>, env);
}

// ---- the transparency plane ---------------------------------------------------------------

UI_Object* UI_create(void) {
    // calloc zeroes the object, so transparencyEnable starts at 0.
    UI_Object* ui = static_cast<UI_Object*>(calloc(1, sizeof(UI_Object)));
    if (ui == nullptr)
        return nullptr;
    // One buffer of the device's size on the attribute window, D1 NTSC,
    // composite output.
    const Display_Attrs attrs = {1, DISPLAY_ATTR_DEVICE, VideoStd_D1_NTSC, Display_Output_COMPOSITE,
                                 ColorSpace_ATTRIBUTE, -1, -1};
    ui->hAttr = Display_create(nullptr, &attrs);
    if (ui->hAttr == nullptr) {
        free(ui);
        return nullptr;
    }
    setOsdTransparency(ui, kTransparencyOpaque);
    return ui;
}

int setOsdTransparency(UI_Object* ui, int value) {
    if (ui == nullptr)
        return -1;
    Buffer_Handle b;
    if (Display_get(ui->hAttr, &b) < 0)
        return -1;
    // Only the low byte fills the buffer, while the stored value keeps 16 bits. For example, 300
    // writes bytes of 44 and stores 300.
    memset(Buffer_getUserPtr(b), value & 0xff, static_cast<size_t>(Buffer_getSize(b)));
    ui->transparency = value & 0xffff;
    return Display_put(ui->hAttr, b) < 0 ? -1 : 0;
}

// ---- page cache and memory -------------------------------------------------------------------

int buffer_cache_reset(int level) {
    // A level outside 1..3 runs no command and returns 0.
    if (level < 1 || level > 3)
        return 0;
    char cmd[64];
    snprintf(cmd, sizeof cmd, "echo %d > /proc/sys/vm/drop_caches", level);
    plat_system(cmd);
    return 1;
}

int freememInfoFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // At most 199 bytes are read into a zeroed buffer, so the text always ends in NUL, and MemFree
    // must appear within those bytes.
    char text[200] = {0};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    char* save = nullptr;
    // Splitting on colon, CR, LF and space makes the token after "MemFree" its number; the "kB"
    // unit is a separate token that is never reached.
    for (char* tok = strtok_r(text, ":\r\n ", &save); tok != nullptr; tok = strtok_r(nullptr, ":\r\n ", &save)) {
        if (strcmp(tok, "MemFree") != 0)
            continue;
        const char* value = strtok_r(nullptr, ":\r\n ", &save);
        return value != nullptr ? atoi(value) : -1;
    }
    return -1;
}

int freememInfo(void) { return freememInfoFile("/proc/meminfo"); }

// ---- the clock-setting file ---------------------------------------------------------------------

int EncParseClockLine(const char* line, struct tm* out) {
    if (line == nullptr || line[0] == '\0')
        return 0;
    // Fixed columns of "YYYY-MM-DD hh:mm:ss"; 4, 7, 10, 13 and 16 are
    // separators. A short line reads NUL in the missing columns, as the
    // zeroed buffer it is read into holds.
    const size_t len = strnlen(line, 19);
    // Columns at or past the line's length, which is capped at 19, read as NUL.
    auto d = [line, len](int col) { return xtod(static_cast<size_t>(col) < len ? line[col] : '\0'); };
    auto two = [&d](int col) { return d(col) * 10 + d(col + 1); };
    memset(out, 0, sizeof *out);
    out->tm_year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3) - 1900;
    // struct tm months count from 0, so "07" in columns 5 and 6 gives tm_mon 6.
    out->tm_mon = two(5) - 1;
    out->tm_mday = two(8);
    out->tm_hour = two(11);
    out->tm_min = two(14);
    // The fields are not checked or normalised; weekday, day of year and DST stay 0 from the
    // memset.
    out->tm_sec = two(17);
    return 1;
}

void EncApplyClockFile(const char* path) {
    if (!file_exists(path))
        return;
    FILE* f = fopen(path, "rb");
    // A file that exists but cannot be opened is removed twice over: by unlink and by the rm
    // command.
    if (f == nullptr) {
        unlink(path);
        char cmd[300];
        snprintf(cmd, sizeof cmd, "rm %s", path);
        plat_system(cmd);
        return;
    }
    // One line of at most 256 bytes, in a zeroed buffer (a short line
    // leaves NUL in the columns it lacks).
    char line[257] = {0};
    struct tm tm;
    // Only the first line is read, and the clock is set only when that line is non-empty. The file
    // is removed afterwards either way.
    if (fgets(line, sizeof line, f) != nullptr && EncParseClockLine(line, &tm))
        SetSysDateTime(&tm);
    fclose(f);
    unlink(path);
}
