// debug.h - the factory test (screen 15, `debugFxn`): the operator walks
// the unit through ten steps (ignition, keys B, D and C, lamps, speaker,
// GPS, MICOM readings, G-sensor, power-off on the super-capacitor), each
// confirmed by prompt 8; the last ends in "halt".
//
// Threads: the test loop (the screen's own thread: keys and the step
// table), the status thread `factory::uithread` (200 ms: the test's texts
// on the OSD, the GPS state, the power-off countdown), the LED thread
// `factory::ledthread` (250 ms: GPS lamp, from step 4 the lamp and bar
// test patterns), `AxisInit` (the accelerations) and `key2thread` (the
// power key). They share `g_debug`, one atomic word per flag, each with one
// writer; the power key's flag is record mode's `g_rec.g_PowerSWBlock`.
//
// What each thread decides is a function over its own state that a test
// drives pass by pass: DebugAccReading and DebugKeyStep (the test loop;
// they return the ordered steps the loop carries out), DebugUiDraw and
// DebugCountdown (the status thread), DebugLedPass (the LED thread).
#pragma once

#include <stddef.h>

#include <array>
#include <atomic>

#include "app/record/enc_led.h"
#include "app/record/enc_ui.h"
#include "msg/sem_util.h"

struct EnvData;

// ---- the screen and its threads ---------------------------------------------
// Runs the factory test; never returns.
int debugFxn(EnvData* env);
// Creates the status thread's drawing lock and starts the four threads,
// detached: ledthread, uithread, AxisInit, key2thread. 0, or -1 when a
// thread could not be started.
int Init_debug_thread(EnvData* env);
// Registers as process 6 with the system server. SysDrvInit's result.
int Init_AVDebug(void);
// Keeps the environment's accelerations at the G-sensor's latest values;
// -1 when "/dev/input/event2" cannot be opened, else never returns.
int AxisInit(EnvData* env);
// Opens the system-key reader, then follows the power key: g_PowerSWBlock
// is 1 while it is held. Never returns.
int key2thread(EnvData* env);

// The factory test's own huiDraw_Sem: the status thread draws under it.
extern SemHandle hDebugDraw_Sem;

namespace factory {
// The factory test's status and LED threads (record mode has its own of
// the same names). Never return.
int uithread(EnvData* env);
int ledthread(EnvData* env);
} // namespace factory

// ---- what the threads share ------------------------------------------------------
enum DebugStep {
    DEBUG_STEP_ACC = 0,
    DEBUG_STEP_KEY1 = 1, // key B
    DEBUG_STEP_KEY2 = 2, // key D
    DEBUG_STEP_KEY3 = 3, // key C
    DEBUG_STEP_LED = 4,
    DEBUG_STEP_SPEAKER = 5,
    DEBUG_STEP_GPS = 6,
    DEBUG_STEP_MICOM = 7,
    DEBUG_STEP_GSENSOR = 8,
    DEBUG_STEP_POWER_OFF = 9,
};

// What a key step's text (`key1string` ...) shows: "KEYn: c" for a count
// c of 0 or more, or these.
enum { DEBUG_KEY_NONE = -1, DEBUG_KEY_OK = -2 };

struct DebugState {
    std::atomic<int> TEST_MODE{0};     // the current step. W: test loop
    std::atomic<int> s_fAcc{0};        // ignition read on. W: test loop (step 0)
    std::atomic<int> keyPass[3] = {{0}, {0}, {0}}; // s_fkey1Pass..s_fkey3Pass. W: test loop
    std::atomic<int> keyString[3] = {{DEBUG_KEY_NONE}, {DEBUG_KEY_NONE}, {DEBUG_KEY_NONE}}; // key1string.. W: test loop
    std::atomic<int> gps_state{0};     // 0 none, 1 data without fix, 2 fix. W: uithread
    std::atomic<int> s_fgps_connect{0}; // GPS state not 0. W: uithread
    std::atomic<int> uiDrawPause{1};   // no drawing until the screen has its buffer. W: debugFxn
    std::atomic<int> uiTreadExit{0};   // ends the status thread. W: nobody yet
    std::atomic<int> ledTreadExit{0};  // lamps off, LED thread ends. W: uithread (end of the countdown)
};
extern DebugState g_debug;

// ---- the test loop ---------------------------------------------------------------
// What the loop does after a decision, in order.
enum DebugOpKind {
    DOP_SLEEP,     // a: milliseconds
    DOP_SYNC,      // flush the card
    DOP_PROMPT,    // a: prompt number
    DOP_WATCHDOG,  // WatchDocReset
    DOP_MODE,      // TEST_MODE = a
    DOP_ACC,       // s_fAcc = a
    DOP_KEY_TEXT,  // keyString[a] = b
    DOP_KEY_PASS,  // keyPass[a] = 1
    DOP_SPEAKER,   // speakerVolume 4, mute 0: prompts audible
};
struct DebugOp {
    DebugOpKind kind;
    int a;
    int b;
};
struct DebugPlan {
    size_t n = 0;
    std::array<DebugOp, 24> op{};
    void put(DebugOpKind kind, int a = 0, int b = 0) {
        if (n < op.size())
            op[n++] = DebugOp{kind, a, b};
    }
};

// The loop's memory: the step (published through DOP_MODE), the ignition
// readings counted in step 0, and `count`: the ignition states seen in step
// 0 (bit 1 on, bit 2 off), the presses of a key step after it.
struct DebugLoopState {
    int mode = DEBUG_STEP_ACC;
    int count = 0;
    int readings = 0;
};
// Step 0's ignition reading of one pass (`accOn`, `accOff`: the filtered
// tests). Nothing in other steps.
DebugPlan DebugAccReading(DebugLoopState& st, int accOn, int accOff);
// A classified key in the current step; `gpsState` is the status thread's.
DebugPlan DebugKeyStep(DebugLoopState& st, int key, int gpsState);

// ---- the status thread -------------------------------------------------------------
constexpr int DEBUG_UI_PERIOD_MS = 200;
constexpr unsigned DEBUG_SUPERCAP_PASSES = 350; // 70 s: the super-capacitor is charged

// What the status thread shows, read once per pass.
struct DebugUiValues {
    UiValues ui;       // clock, accelerations, supply, hourFormat, System_Ver
    const char* micom; // Micom_Ver
    int step;          // TEST_MODE
    int acc;           // s_fAcc
    int keyString[3];
    int gpsConnect;    // s_fgps_connect
    int temp;          // the MICOM's raw temperature reading
};

// The status thread's memory: its pass count, the date last drawn, the
// countdown's next number (-1: not started).
struct DebugUiState {
    unsigned P = 0;
    long long date = -1;
    int countdown = -1;
};

// One item drawn: erased with up to two templates, then drawn, at (x, y).
struct DebugDrawOp {
    int x, y;
    const char* erase[2];
    char text[UI_TEXT_MAX];
};
struct DebugDrawPlan {
    size_t count = 0;
    std::array<DebugDrawOp, 24> ops{};
};
// The items of one pass, in the order they are drawn.
DebugDrawPlan DebugUiDraw(DebugUiState& st, const DebugUiValues& v);
// Step 9's countdown: once the supply line reads 0 (`dcLine`) or the power
// key is held, the number this pass draws ("POWER OFF n", 0 to 5), on every
// later pass whatever the inputs; -1 when none.
int DebugCountdown(DebugUiState& st, int step, int dcLine, int powerSW);
// The temperature in degrees of the MICOM's raw reading.
int DebugTempC(int raw);

// ---- the LED thread ------------------------------------------------------------------
// Its memory: pass count c, phase bit b, the bar's state.
struct DebugLedState {
    unsigned c = 0;
    int b = 0;
    SecurityLedState bar;
};
// One pass: the GPS lamp; from step 4 on the bar (scanner, all on, all off
// by c mod 30) and one lamp pair after the other. Advances c and b.
LedWrites DebugLedPass(DebugLedState& st, int gpsState, int step);
// The end: every lamp line, the bar and the GPS lamp off.
LedWrites DebugLedOff(void);
