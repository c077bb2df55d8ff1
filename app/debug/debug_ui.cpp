// The factory test's status thread (its texts on the OSD, the GPS state,
// the power-off countdown) and LED thread (the test patterns). See debug.h.
#include <stdio.h>
#include <stdint.h>

#include "app/debug/debug.h"
#include "app/env_devices.h"
#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_clock.h"
#include "app/record/state.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "devices/lamps.h"
#include "msg/sem_util.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

// Init_debug_thread creates this before starting the threads. status_pass holds it around each
// pass's drawing and countdown, and skips both when SemWait fails.
SemHandle hDebugDraw_Sem;

namespace {

WakeChannel s_uiRun = WAKE_CHANNEL_INITIALIZER;    // s_uiRunCond
WakeChannel s_ledOpRun = WAKE_CHANNEL_INITIALIZER; // s_ledOpRunCond
constexpr int kLedPeriodMs = 250;

// The prompt played just before "halt".
constexpr int kPromptHalt = 18;
// The countdown draws 0 through 5, and drawing 5 ends the test.
constexpr int kCountdownLast = 5;
// The value of gps_state for a fix. Only then does poll_gps set the clock from GPS.
constexpr int kGpsFix = 2;
constexpr const char* kMicomFirmware = "1.46"; // what the test expects the MICOM to run

// ---- the items ----------------------------------------------------------------------

// An item's text this pass; false: nothing to draw.
using DebugText = bool (*)(const DebugUiValues& v, const DebugUiState& st, char* out, size_t n);

// An item is drawn while the current step lies in fromStep..toStep, both ends included. When
// `like` is set, that record-mode item's erase template replaces erase[0], so the accelerations
// are erased as record mode erases them.
struct DebugItem {
    int x, y;
    const char* erase[2];
    int fromStep, toStep; // drawn in these steps
    DebugText text;
    int like = -1; // a record-mode item whose erase template comes first
};

// Always returns true, so a text function that always draws can return its result directly.
bool fixed(char* out, size_t n, const char* s) {
    snprintf(out, n, "%s", s);
    return true;
}

bool text_cross(const DebugUiValues&, const DebugUiState&, char* out, size_t n) { return fixed(out, n, "+"); }
// The date is drawn only when the watched value differs from the previous pass's. DebugUiDraw
// stores the new value after its loop, and the first pass compares against -1.
bool text_date(const DebugUiValues& v, const DebugUiState& st, char* out, size_t n) {
    if (gUiItems[UI_DATE].watch(v.ui) == st.date)
        return false;
    gUiItems[UI_DATE].text(v.ui, out, n);
    return true;
}
// The time is drawn every pass, and the "00:00:00" template erases the previous time first.
bool text_time(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    UiTimeText(v.ui.hour, v.ui.minute, v.ui.second, v.ui.hourFormat, out, n);
    return true;
}
bool text_firmware(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "F/W %s", v.ui.version != nullptr ? v.ui.version : "");
    return true;
}
bool text_micom(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "MICOM %s", v.micom != nullptr ? v.micom : "");
    return true;
}
bool text_acc(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    return fixed(out, n, v.acc ? "ACC [OK]" : "ACC [FAIL]");
}

// "KEYn:" and then, over it, what the key's string holds (nothing at first).
template <int K>
bool text_key_label(const DebugUiValues&, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "KEY%d:", K + 1);
    return true;
}
// Drawn at the label's position with no erase, so "KEY1: 2" covers "KEY1:". DEBUG_KEY_NONE returns
// false and leaves the label alone, while DEBUG_KEY_OK gives "KEY1:OK".
template <int K>
bool text_key(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    const int s = v.keyString[K];
    if (s == DEBUG_KEY_OK)
        snprintf(out, n, "KEY%d:OK", K + 1);
    else if (s >= 0)
        snprintf(out, n, "KEY%d: %d", K + 1, s);
    return s == DEBUG_KEY_OK || s >= 0;
}

bool text_led(const DebugUiValues&, const DebugUiState&, char* out, size_t n) {
    return fixed(out, n, "LED TEST START ... ");
}
bool text_speaker(const DebugUiValues&, const DebugUiState&, char* out, size_t n) {
    return fixed(out, n, "MIC / SPEAKER OPERATING..");
}
bool text_gps(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    return fixed(out, n, v.gpsConnect ? "GPS CONNECT : OK..." : "GPS CONNECT : No...");
}
bool text_sub_version(const DebugUiValues&, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "SUB VER:%s", kMicomFirmware);
    return true;
}
// Volts are zero-padded to two digits: 9 volts and 5 tenths give "SUB VOL: 09.5 V ".
bool text_sub_volts(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "SUB VOL: %02d.%d V ", v.ui.volts, v.ui.tenths);
    return true;
}
bool text_sub_temp(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    snprintf(out, n, "SUB Temp: %d C ", DebugTempC(v.temp));
    return true;
}

// The accelerations in record mode's formats.
template <UiItemId Id>
bool text_axis(const DebugUiValues& v, const DebugUiState&, char* out, size_t n) {
    gUiItems[Id].text(v.ui, out, n);
    return true;
}

// P counts every status pass from the thread's start, including passes spent paused. So 350 passes
// of 200 ms mark the charge as done.
bool text_supercap(const DebugUiValues&, const DebugUiState& st, char* out, size_t n) {
    return fixed(out, n, st.P >= DEBUG_SUPERCAP_PASSES ? "SUPER CAP CHARGING DONE..." : "SUPER CAP CHARGING...");
}
// The && skips fixed() until the charge is done. Before that the item returns false and draws
// nothing.
bool text_disconnect(const DebugUiValues&, const DebugUiState& st, char* out, size_t n) {
    return st.P >= DEBUG_SUPERCAP_PASSES && fixed(out, n, "Now,Plz Disconnect DC...");
}

// Bounds that cover every step, for the items shown throughout the test.
constexpr int kAll0 = DEBUG_STEP_ACC, kAll9 = DEBUG_STEP_POWER_OFF;

// Every pass: the time, versions and the charge; each step's text while it
// is the current step (a passed step's text stays on the display).
const std::array<DebugItem, 23> kItems = {{
    {352, 256, {nullptr, nullptr}, kAll0, kAll9, text_cross},
    {40, 55, {nullptr, nullptr}, kAll0, kAll9, text_date},
    {170, 55, {"00:00:00", nullptr}, kAll0, kAll9, text_time},
    {50, 85, {nullptr, nullptr}, kAll0, kAll9, text_firmware},
    {50, 115, {nullptr, nullptr}, kAll0, kAll9, text_micom},
    {50, 145, {"ACC [OK]", "ACC [FAIL]"}, DEBUG_STEP_ACC, DEBUG_STEP_ACC, text_acc},
    {50, 175, {nullptr, nullptr}, DEBUG_STEP_KEY1, DEBUG_STEP_KEY1, text_key_label<0>},
    {50, 175, {nullptr, nullptr}, DEBUG_STEP_KEY1, DEBUG_STEP_KEY1, text_key<0>},
    {50, 205, {nullptr, nullptr}, DEBUG_STEP_KEY2, DEBUG_STEP_KEY2, text_key_label<1>},
    {50, 205, {nullptr, nullptr}, DEBUG_STEP_KEY2, DEBUG_STEP_KEY2, text_key<1>},
    {50, 235, {nullptr, nullptr}, DEBUG_STEP_KEY3, DEBUG_STEP_KEY3, text_key_label<2>},
    {50, 235, {nullptr, nullptr}, DEBUG_STEP_KEY3, DEBUG_STEP_KEY3, text_key<2>},
    {50, 265, {nullptr, nullptr}, DEBUG_STEP_LED, DEBUG_STEP_LED, text_led},
    {40, 295, {nullptr, nullptr}, DEBUG_STEP_SPEAKER, DEBUG_STEP_SPEAKER, text_speaker},
    {50, 325, {"GPS CONNECT : OK...", nullptr}, DEBUG_STEP_GPS, DEBUG_STEP_GPS, text_gps},
    {50, 355, {nullptr, nullptr}, DEBUG_STEP_MICOM, DEBUG_STEP_MICOM, text_sub_version},
    {50, 385, {" / 00.0 V ", nullptr}, DEBUG_STEP_MICOM, DEBUG_STEP_MICOM, text_sub_volts},
    {50, 415, {"SUB Temp: 000 C", nullptr}, DEBUG_STEP_MICOM, DEBUG_STEP_MICOM, text_sub_temp},
    {370, 95, {nullptr, nullptr}, DEBUG_STEP_GSENSOR, kAll9, text_axis<UI_X>, UI_X},
    {455, 95, {nullptr, nullptr}, DEBUG_STEP_GSENSOR, kAll9, text_axis<UI_Y>, UI_Y},
    {540, 95, {nullptr, nullptr}, DEBUG_STEP_GSENSOR, kAll9, text_axis<UI_Z>, UI_Z},
    {370, 135, {nullptr, nullptr}, DEBUG_STEP_POWER_OFF, DEBUG_STEP_POWER_OFF, text_disconnect},
    {370, 55, {nullptr, nullptr}, kAll0, kAll9, text_supercap},
}};

// Where each "POWER OFF n" is drawn; it is drawn without an erase template.
constexpr int kCountdownX = 370, kCountdownY = 175;

} // namespace

// Integer arithmetic truncated toward zero. Raw 700 gives (296100 - 284679) / 1024 = 11, and raw
// 600 gives -30879 / 1024 = -30.
int DebugTempC(int raw) { return (raw * 423 - 284679) / 1024; }

// The 23 items fit the plan's 24 slots, so the table never overflows the plan.
DebugDrawPlan DebugUiDraw(DebugUiState& st, const DebugUiValues& v) {
    DebugDrawPlan plan;
    for (const DebugItem& item : kItems) {
        if (v.step < item.fromStep || v.step > item.toStep)
            continue;
        // The slot is filled before the text decides. When the text returns false, count stays put
        // and the next item reuses the slot.
        DebugDrawOp& op = plan.ops[plan.count];
        const char* first = item.like >= 0 ? gUiItems[static_cast<size_t>(item.like)].erase : item.erase[0];
        op = DebugDrawOp{item.x, item.y, {first, item.erase[1]}, {0}};
        if (item.text(v, st, op.text, sizeof op.text))
            plan.count++;
    }
    // Updated after the loop, so text_date has compared against the previous pass's value.
    st.date = gUiItems[UI_DATE].watch(v.ui);
    return plan;
}

// The countdown starts only in step 9, when dcLine reads 0 or the power key is held, and from then
// on step and inputs are ignored. If dcLine is 0 on pass k, that pass returns 0 and passes k+1 to
// k+5 return 1 to 5. Every later pass returns -1, since countdown has reached 6.
int DebugCountdown(DebugUiState& st, int step, int dcLine, int powerSW) {
    if (st.countdown < 0) {
        if (step != DEBUG_STEP_POWER_OFF || (dcLine != 0 && !powerSW))
            return -1;
        st.countdown = 0;
    }
    if (st.countdown > kCountdownLast)
        return -1;
    return st.countdown++;
}

LedWrites DebugLedPass(DebugLedState& st, int gpsState, int step) {
    LedWrites out;
    // The GPS lamp is written every pass, from b, which flips on each pass.
    out.put(GIO_GPS_LAMP, LedGpsLevel(gpsState, st.b));
    if (step >= DEBUG_STEP_LED) {
        // Of each 30 passes, passes 0 to 10 run the scanner, 11 to 19 light all five lamps, and 20
        // to 29 turn the bar off. At 250 ms per pass the cycle lasts 7.5 s.
        const unsigned b = st.c % 30;
        if (b <= 10)
            SecurityLEDStep(st.bar, 1, 1, out, securityRulesFactory); // the scanner
        else if (b <= 19)
            SecurityLEDStep(st.bar, 125, 0, out, securityRulesFactory); // all five on
        else
            SecurityLEDStep(st.bar, LED_BAR_OFF, 0, out, securityRulesFactory);
        // One lamp pair is lit per pass, rotating with c mod 3.
        const unsigned lit = st.c % 3;
        LedWritePairs(out, lit == 0, lit == 1, lit == 2);
    }
    st.c++;
    st.b ^= 1;
    return out;
}

// ledthread writes this on its last pass, after the countdown has set ledTreadExit.
LedWrites DebugLedOff(void) {
    LedWrites out;
    LedWritePairs(out, 0, 0, 0);
    for (int line : LED_SECURITY_BAR)
        out.put(line, 0);
    out.put(GIO_GPS_LAMP, 0);
    return out;
}

namespace {

// The system server answers only once it runs; a request before that
// would wait for ever with the drawing lock held (the quality-check start
// starts no server at all).
bool server_ready(void) {
    // Once the pid file has been seen, the answer stays true and the file is not checked again.
    // Only the status thread calls this, so the static needs no lock.
    static bool ready = false;
    if (!ready)
        ready = file_exists("/tmp/system.pid") != 0;
    return ready;
}

void poll_gps(EnvData* env, const DebugUiState& st) {
    if (!server_ready())
        return;
    int32_t state = 0;
    // A failed request keeps the previous gps_state, and s_fgps_connect is recomputed from it
    // either way.
    if (SysDrvGetGPSState(&state, sizeof state) >= 0)
        g_debug.gps_state = state;
    g_debug.s_fgps_connect = g_debug.gps_state != 0;
    GpsData fix{};
    if (SysDrvGetGPSFixData(&fix, sizeof fix) >= 0)
        env->gpsFix.store(fix);
    // With a fix, the local time is set from GPS on even passes only, that is, on every second
    // pass.
    if (g_debug.gps_state == kGpsFix && st.P % 2 == 0)
        debug_gpsupdate_localtime(env);
}

DebugUiValues read_values(EnvData* env) {
    // Every value is read once, so that all items of a pass show the same values.
    DebugUiValues v{};
    v.ui = UiReadValues(env);
    v.micom = Micom_Ver;
    v.step = g_debug.TEST_MODE;
    v.acc = g_debug.s_fAcc;
    for (int k = 0; k < 3; ++k)
        v.keyString[k] = g_debug.keyString[k];
    v.gpsConnect = g_debug.s_fgps_connect;
    v.temp = env->battery.load().temp;
    return v;
}

void draw(EnvData* env, const DebugDrawPlan& plan) {
    for (size_t i = 0; i < plan.count; ++i) {
        const DebugDrawOp& op = plan.ops[i];
        // Each op erases its templates at its own position before drawing its text there.
        for (const char* erase : op.erase)
            if (erase != nullptr)
                uiDrawRemove(env->hOsdBuf, env->hFont, UI_TEXT_SIZE, erase, op.x, op.y);
        uiDrawText(env->hOsdBuf, env->hFont, UI_TEXT_SIZE, op.text, op.x, op.y);
    }
}

// Step 9: the countdown's number of this pass, and after the last the
// halt. Runs with the drawing lock held.
void countdown(EnvData* env, DebugUiState& st, int step) {
    // The supply line is read until it gives a level, only while it matters.
    const int dc = step == DEBUG_STEP_POWER_OFF && st.countdown < 0 ? dm355_gio_read_settled(GIO_DC) : 1;
    const int n = DebugCountdown(st, step, dc, g_rec.g_PowerSWBlock);
    if (n < 0)
        return;
    // This wait and the halt sequence run with hDebugDraw_Sem held, so nothing else is drawn
    // meanwhile. The watchdog is reset after the wait.
    KYR_waitMsecs(600);
    WatchDocReset();
    char text[UI_TEXT_MAX];
    snprintf(text, sizeof text, "POWER OFF %d", n);
    uiDrawText(env->hOsdBuf, env->hFont, UI_TEXT_SIZE, text, kCountdownX, kCountdownY);
    if (n != kCountdownLast)
        return;
    // Set before the halt, so the LED thread's next pass turns every lamp off and ends.
    g_debug.ledTreadExit = 1;
    voice_normal_play_info(env, kPromptHalt);
    KYR_waitMsecs(200);
    plat_system("halt");
    // After the 10 s wait the thread goes back to its loop. DebugCountdown then returns -1 on
    // every pass, so the halt is not repeated.
    KYR_waitMsecs(10000);
}

void status_pass(EnvData* env, DebugUiState& st) {
    // The supply record is refreshed every pass, also while drawing is paused or the lock is not
    // taken.
    SupplyRecord b = env->battery.load();
    BatteryReadInfo(&b, env->voltOffset);
    env->battery.store(b);
    if (SemWait(hDebugDraw_Sem) == 0) {
        // debugFxn clears uiDrawPause after it has tried to take the OSD buffer. Until then
        // nothing is polled or drawn.
        if (!g_debug.uiDrawPause) {
            poll_gps(env, st);
            const DebugUiValues v = read_values(env);
            draw(env, DebugUiDraw(st, v));
            countdown(env, st, v.step);
        }
        SemRelease(hDebugDraw_Sem);
    }
    // P is counted even when nothing was drawn, so text_supercap's 350-pass mark measures time
    // since the thread started.
    st.P++;
}

} // namespace

namespace factory {

int uithread(EnvData* env) {
    DebugUiState st;
    // The loop runs until uiTreadExit is set.
    while (!g_debug.uiTreadExit) {
        WakeChannel_wait(&s_uiRun, DEBUG_UI_PERIOD_MS);
        status_pass(env, st);
    }
    return 0;
}

int ledthread(EnvData*) {
    DebugLedState st;
    for (;;) {
        WakeChannel_wait(&s_ledOpRun, kLedPeriodMs);
        // ledTreadExit is read once per pass. On the pass that sees it, every lamp is written off
        // and the thread returns.
        const bool last = g_debug.ledTreadExit != 0;
        const LedWrites w = last ? DebugLedOff() : DebugLedPass(st, g_debug.gps_state, g_debug.TEST_MODE);
        // The lines are written in the order the pass put them.
        for (size_t i = 0; i < w.n; ++i)
            dm355_gio_write(w.line[i], w.value[i]);
        if (last)
            return 0;
    }
}

} // namespace factory
