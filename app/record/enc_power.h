// enc_power.h - power supervision of record mode: the four monitors that
// decide when the recorder changes between driving and parking or switches
// itself off (the main loop's supply and ignition evaluation, the power-key
// and supply thread `Sm_v2thread` with its supply-loss timer, the parking
// supervisor `configthread`, the forced-shutdown fallback). The procedures
// they start are in enc_shutdown.h.
//
// Each monitor's decision is a function over a small state record and the
// inputs of one pass (`...Pass`), so that tests drive it pass by pass
// without threads or clocks; the thread bodies only read the inputs, wait,
// and carry out what the pass decided. Shared flags are those of `g_rec`,
// passed in as a RecordState so that a test can hand in its own.
#pragma once

#include <stdint.h>

struct EnvData;
struct RecordState;

// ---- main-loop evaluation ---------------------------------------------------
// The main loop's own counters.
struct MainPowerCounts {
    int accOff; // ignition-off passes counted while driving
    int accOn;  // ignition-on passes counted while parked
    int loss;   // supply-loss passes
};
// What one pass reads.
struct MainPowerInputs {
    int line;    // the supply line (GPIO 4): 1 present
    int volts;   // whole volts of the supply record just refreshed
    int accOn;   // check_acc_gio_on
    int accOff;  // check_acc_gio_off
    int dcOff;   // check_dc_gio_off
};
enum PowerDecision {
    POWER_STAY = 0,
    POWER_GO_PARK,      // Go2Park
    POWER_GO_DRIVE,     // Go2Drive
    POWER_SUPPLY_LOSS,  // the supply-loss shutdown
};
// One pass (pass step 7): updates the counts, `DC_check` and
// `dc_off_working` of `rec`, and says what to run. Reads `parking_mode`.
PowerDecision MainPowerPass(MainPowerCounts* c, const MainPowerInputs& in, RecordState& rec);
// Reads the inputs, runs the pass, and runs the procedure it chose.
void EncPowerEvaluate(EnvData* env, MainPowerCounts* c);

// ---- forced-shutdown fallback -------------------------------------------------
enum ForcedShutdown {
    FORCED_NONE = 0,
    FORCED_TIMER,    // force_ACC_TimerOuttoblockDischarging
    FORCED_HIGH_TEMP, // force_DC_LowPower, then PowerDownHighTemp
    FORCED_LOW_BATTERY, // force_DC_LowPower, then PowerDownLowBattery
};
// One pass (pass step 9). `count` starts at 1 and is 1 again whenever no
// supervisor shutdown flag is set; the 200th pass with one set (about
// 100 s) chooses the forced variant of the first set flag, and every 200th
// after it.
ForcedShutdown ForcedFallbackPass(int* count, const RecordState& rec);
// Runs the pass and the variant it chose (each followed by 10 s).
void EncForcedFallback(EnvData* env, int* count);

// ---- Sm_v2thread --------------------------------------------------------------
#define POWER_KEY_CODE 12300 // the power key's controller code (KYR_KEY_POWER)
// What one pass of Sm_v2thread reads.
struct SmInputs {
    int keyEvent; // 1: a system-key event arrived; 0: the 1000 ms wait timed out
    int code;     // the event's controller code (lastSysKey)
    int value;    // the event's value: 1 pressed, 0 released
    int line;     // time-out pass: the supply line
    int volts;    // time-out pass: whole volts after the first refresh
    int volts2;   // time-out pass: whole volts after the second refresh
};
enum SmAction {
    SM_NONE = 0,
    SM_ARM_LOSS, // arm the supply-loss timer, first expiry 100 ms
    SM_ARM_KEY,  // arm it with the power key's first expiry, 1000 ms
    SM_CANCEL,   // delete the timer (the power key was released in time)
};
#define SM_LOSS_FIRST_MS 100
#define SM_KEY_FIRST_MS 1000
#define SM_TIMER_PERIOD_MS 2000
// One pass: updates `DC_check` and the flags of arming or cancelling in
// `rec`, and says what to do with the timer.
SmAction SmPass(const SmInputs& in, RecordState& rec);
// The flags of arming and of a cancel.
void SmArmFlags(RecordState& rec);
void SmCancelFlags(RecordState& rec);
// One pass and its timer action. A release of the power key is decided
// under hDcOff_Sem: a pause stage underway ends first, so the release
// either cancels before the pause or finds it done (`s_DcOff`), never
// in between (which left recording paused with no timer to end it).
SmAction SmStep(const SmInputs& in, RecordState& rec);
// Thread body; never returns.
int Sm_v2thread(EnvData* env);

// ---- the supply-loss timer ----------------------------------------------------
enum DcTimerStage {
    DC_STAGE_PAUSE = 0, // first expiry: pause recording, save, s_DcOff = 1
    DC_STAGE_OFF,       // next expiry: DC_Off, power_down
};
DcTimerStage DcTimerStageOf(const RecordState& rec);
// Each expiry, in thread context (the signal worker of app/main runs it,
// never the signal handler): under hDcOff_Sem, the stage of DcTimerStageOf.
void HandlerTimerDC(void);

// ---- configthread -------------------------------------------------------------
#define CFG_PERIOD_MS 200
#define CFG_TICKS_PER_S (1000 / CFG_PERIOD_MS) // T
#define CFG_TICKS_PER_MIN (60 * CFG_TICKS_PER_S) // M
// The supervisor's own counters.
struct ConfigCounts {
    int n;          // tick number
    int hot;        // ticks above the temperature limit
    int low;        // low-voltage ticks
    int lastLow;    // last low-voltage verdict at a multiple of 10
    int security;   // the security-light setting last seen
};
// Degrees Celsius of the MICOM's raw sensor reading (0 reads as 0).
int ConfigTempC(int raw);
// Over-temperature pass (`tempOff` 1): 1 when the power-down must run.
int ConfigHotPass(ConfigCounts* c, int rawTemp);
// Low-voltage pass: 1 when the power-down must run. Cut-offs in 100 mV.
int ConfigLowPass(ConfigCounts* c, int battery12, int battery24, int volts, int tenths);
// Parking-limit pass: 1 when `elapsedS` seconds of parking exceed the
// limit; needs a limit and more than 10 whole volts.
int ConfigTimerPass(int limitHours, int volts, int64_t elapsedS);
// Thread body; never returns.
int configthread(EnvData* env);
