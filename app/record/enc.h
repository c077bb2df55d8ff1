// enc.h - the record-mode screen (screen 1, `encodeFxn`): its entry and
// main loop, the recording start, the five worker threads with their start
// gate and locks, and the small helpers of its start (the OSD transparency
// plane, the page-cache drop, the free-memory query, the clock-setting
// file).
//
// Record mode is one file per part, each with its own header, so that a
// part can be replaced whole without touching the others:
//
//   enc.cpp           this screen: entry, main loop, Init_AV, Init_thread, helpers
//   enc_power.cpp     power supervision: the main loop's supply and ignition
//                     evaluation, Sm_v2thread, HandlerTimerDC, configthread,
//                     the forced-shutdown fallback
//   enc_shutdown.cpp  the shutdown and mode-change procedures
//   enc_io.cpp        what those procedures do to the machine, as one table
//                     that a test replaces
//   enc_ui.cpp        uithread: status overlay, event prompts, card watch
//   enc_led.cpp       ledthread and the security light bar
//   enc_axis.cpp      Axisthread: the G-sensor
//   enc_keys.cpp      keyAction: the record-mode keys
//   enc_clock.cpp     xtod, SetSysDateTime, gpsupdate_localtime
//
// The state they share is `g_rec` (app/record/state.h); docs/record.md says
// which thread writes which flag.
#pragma once

#include <pthread.h>
#include <time.h>

#include "msg/sem_util.h"
#include "platform/dmai.h"

struct EnvData;

// ---- the screen -----------------------------------------------------------
// Runs record mode; returns -1 when the key handler fails, otherwise never.
int encodeFxn(EnvData* env);
// Starts recording with the servers (registration as process 6, boot
// record, configuration, recording-mode record, AV information); returns
// SetSystemInfoMsg's result.
int Init_AV(EnvData* env);
// Creates the closed start gate, the three locks and the five workers in
// the order configthread, Sm_v2thread, ledthread, uithread, Axisthread.
// Returns the last creation's result.
int Init_thread(EnvData* env);

// The start gate: closed by Init_thread, opened by the first entry. The
// status, LED, power-key and G-sensor threads pass it once at their start.
extern Pause_Handle hPauseProcess;
// The status thread's server polling; each overlay drawing pass; the
// supply-loss timer handler.
extern SemHandle hMSQ_Sem;
extern SemHandle huiDraw_Sem;
extern SemHandle hDcOff_Sem;

// A worker's private wake-up channel: the thread holds the mutex across a
// timed wait that nothing signals in record mode, so it is the thread's
// period.
struct WakeChannel {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
};
#define WAKE_CHANNEL_INITIALIZER {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER}
// Waits on the channel until `ms` from now (unit time); ETIMEDOUT or 0.
int WakeChannel_wait(WakeChannel* ch, int ms);

// ---- entry decisions --------------------------------------------------------
// What the entry reads.
struct EncEntryInputs {
    int firstTime;   // g_rec.firstTime at entry
    int card;        // check_sd_gio_connected
    int dcOn;        // check_dc_gio_on
    int autoParking; // configuration
    int accOff;      // check_acc_gio_off
    int accOn;       // check_acc_gio_on
    int mode;        // the recording-mode record's mode chosen at start-up (1, 2)
    int bootMode;    // BOOT_MODE chosen at start-up (3, 2)
};
// What the entry does with it.
struct EncEntryPlan {
    int mode;         // recording-mode record's mode from now on
    int bootMode;     // BOOT_MODE for the boot record
    int parking;      // parking_mode: 1, 0, or -1 to leave it
    int oneTime;      // run the one-time steps (Init_AV, Init_thread, clock file)
    int prompt;       // start-up prompt: 31 parking, 9 driving, 0 none
    int armCutOff;    // BatterySetCutOffVolte(env, 1): entered in parking mode
    int schedule;     // SendAlarmSchedule(1): entered in driving mode
    int setFirstTime; // firstTime = 1 (one-time steps done with a card)
    int openGate;     // open the start gate and set recReady
};
EncEntryPlan EncPlanEntry(const EncEntryInputs& in);

// ---- the main loop ----------------------------------------------------------
// Runs one pass of the main loop (watchdog, key wait, classifier, key
// handler, supply reading, power evaluation, fallback). Returns -1 when the
// key handler failed, else 0; `leave` is the screen's leave request.
int EncMainPass(EnvData* env, KeyRecord* snapshot, int* leave);

// ---- helpers of the start -------------------------------------------------
// The OSD attribute window and its current transparency.
struct UI_Object {
    Display_Handle hAttr;
    int transparency;       // 16-bit value last set
    int transparencyEnable; // set to 1 by the start-up
};
// Creates the plane on DISPLAY_ATTR_DEVICE and fills it with 255; null
// when the display cannot be created.
UI_Object* UI_create(void);
// Fills the whole attribute buffer with `value` (0..255). 0, or -1 when a
// display call fails.
int setOsdTransparency(UI_Object* ui, int value);
// Levels 1..3: "echo N > /proc/sys/vm/drop_caches", 1; else nothing, 0.
int buffer_cache_reset(int level);
// "MemFree" of "/proc/meminfo" in kB, or -1.
int freememInfo(void);
// The same from another file with the same layout (tests).
int freememInfoFile(const char* path);

// The clock-setting file: one line "YYYY-MM-DD hh:mm:ss" sets the system
// clock and the hardware clock once; the file is removed in every case.
#define ENC_CLOCK_FILE "/mnt/mmc/setting/settime.dat"
void EncApplyClockFile(const char* path);
// The line of that file as a broken-down local time: fixed columns of
// "YYYY-MM-DD hh:mm:ss", each digit through xtod, the separators ignored.
// 1 when the line is taken (its first character is not NUL), else 0.
// Columns past the end of a short line read as NUL (255 through xtod).
int EncParseClockLine(const char* line, struct tm* out);
