// The factory test pass by pass: the test loop's step table (ignition,
// keys, speaker, GPS), the status thread's texts and countdown, the LED
// thread's patterns and the factory variant of the security bar.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/debug/debug.h"
#include "app/key.h"
#include "devices/lamps.h"

namespace {

// A plan as text: "mode1 sync p8 s200 key0=OK pass0 acc1 wd speaker".
std::string shown(const DebugPlan& p) {
    // Renders each op in order, separated by single blanks; an empty plan gives "", and a key text
    // of DEBUG_KEY_OK reads "OK" instead of its number.
    std::string out;
    for (size_t i = 0; i < p.n; ++i) {
        const DebugOp& op = p.op[i];
        std::string s;
        switch (op.kind) {
        case DOP_SLEEP: s = "s" + std::to_string(op.a); break;
        case DOP_SYNC: s = "sync"; break;
        case DOP_PROMPT: s = "p" + std::to_string(op.a); break;
        case DOP_WATCHDOG: s = "wd"; break;
        case DOP_MODE: s = "mode" + std::to_string(op.a); break;
        case DOP_ACC: s = "acc" + std::to_string(op.a); break;
        case DOP_KEY_TEXT:
            s = "key" + std::to_string(op.a) + "=" + (op.b == DEBUG_KEY_OK ? std::string("OK") : std::to_string(op.b));
            break;
        case DOP_KEY_PASS: s = "pass" + std::to_string(op.a); break;
        case DOP_SPEAKER: s = "speaker"; break;
        }
        out += (out.empty() ? "" : " ") + s;
    }
    return out;
}

// ---- step 0: the ignition ---------------------------------------------------------------

enum Reading { ON, OFF, NONE };

// One row of the ignition table; NONE stands for a pass where neither the on nor the off input is
// set.
struct AccCase {
    const char* name;
    std::vector<Reading> readings; // one per loop pass
    int passesAt;                  // the pass (1-based) that passes step 0, 0: none
};

// Only on and off readings count. Step 0 passes on the first counted reading that makes three or
// more with both states among them, so {OFF, NONE, NONE, ON, NONE, ON} passes at pass 6, its third
// counted reading.
const AccCase kAccCases[] = {
    {"switched on once and left on", {ON, ON, ON, ON, ON, ON, ON, ON, ON, ON}, 0},
    {"on at the start, then off: the first off reading", {ON, ON, ON, ON, ON, ON, OFF}, 7},
    {"on twice then off: the third reading", {ON, ON, OFF}, 3},
    {"off for one pass, then on: the third reading", {OFF, ON, ON}, 3},
    {"off and on once each: two readings are not enough", {OFF, ON}, 0},
    {"inconclusive readings do not count", {OFF, NONE, NONE, ON, NONE, ON}, 6},
    {"left off", {OFF, OFF, OFF, OFF, OFF}, 0},
};

TEST(DebugAcc, PassesOnceBothStatesWereSeenInMoreThanTwoReadings) {
    for (const AccCase& c : kAccCases) {
        DebugLoopState st;
        int passedAt = 0;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const Reading r = c.readings[i];
            // A NONE reading passes both flags as false.
            DebugAccReading(st, r == ON, r == OFF);
            // Passing step 0 shows as the mode moving to DEBUG_STEP_KEY1; only the first such pass
            // is recorded.
            if (st.mode == DEBUG_STEP_KEY1 && passedAt == 0)
                passedAt = static_cast<int>(i + 1);
        }
        EXPECT_EQ(passedAt, c.passesAt) << c.name;
    }
}

TEST(DebugAcc, EachReadingShowsTheStateAndThePassAnnouncesItself) {
    DebugLoopState st;
    // A conclusive reading shows its state; the inconclusive one that follows shows nothing.
    EXPECT_EQ(shown(DebugAccReading(st, 1, 0)), "acc1");
    EXPECT_EQ(shown(DebugAccReading(st, 0, 0)), "");
    EXPECT_EQ(shown(DebugAccReading(st, 1, 0)), "acc1");
    // The passing reading shows off, waits 500 ms and switches to step 1, then syncs, says prompt
    // 8 and waits 200 ms before keys are taken.
    EXPECT_EQ(shown(DebugAccReading(st, 0, 1)), "acc0 s500 mode1 sync p8 s200");
    // Both counters are zeroed on the pass, so the key steps count from zero.
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.readings, 0);
    // Past step 0 the ignition is not looked at.
    EXPECT_EQ(shown(DebugAccReading(st, 1, 0)), "");
    EXPECT_EQ(shown(DebugAccReading(st, 0, 1)), "");
}

// ---- the key steps ------------------------------------------------------------------------

constexpr int B = KYR_KEY_B, C = KYR_KEY_C, D = KYR_KEY_D;

// Applies what the display reads of a plan to a step's view.
struct View {
    // Starts before step 1, with no key text shown for any of the three keys.
    int step = 0;
    int keyString[3] = {DEBUG_KEY_NONE, DEBUG_KEY_NONE, DEBUG_KEY_NONE};
    // Replays a plan's ops in order, so when one plan holds several key texts or modes, the last
    // one stays, as the display would end up.
    void apply(const DebugPlan& p) {
        for (size_t i = 0; i < p.n; ++i) {
            if (p.op[i].kind == DOP_MODE)
                step = p.op[i].a;
            if (p.op[i].kind == DOP_KEY_TEXT)
                keyString[p.op[i].a] = p.op[i].b;
        }
    }
};

// Everything but the step and the key texts stays zero.
DebugUiValues values_of(const View& v) {
    DebugUiValues d{};
    d.step = v.step;
    for (int k = 0; k < 3; ++k)
        d.keyString[k] = v.keyString[k];
    return d;
}

// The texts a status pass draws at (x, y), in order.
std::vector<std::string> texts_at(const DebugDrawPlan& plan, int x, int y) {
    // Keeps only the draws at exactly (x, y), in the order the pass makes them.
    std::vector<std::string> out;
    for (size_t i = 0; i < plan.count; ++i)
        if (plan.ops[i].x == x && plan.ops[i].y == y)
            out.push_back(plan.ops[i].text);
    return out;
}

struct KeyCase {
    const char* name;
    int step;
    std::vector<int> keys;
    int x, y;                           // where the step's text is
    std::vector<std::string> shownKey;  // the key text after each key
    int stepAfter;
};

// Step 1's count text starts at 0, while steps 2 and 3 start at 1; each step's text sits 30 pixels
// below the previous one.
const KeyCase kKeyCases[] = {
    {"three B presses", 1, {B, B, B}, 50, 175, {"KEY1: 0", "KEY1: 1", "KEY1:OK"}, 2},
    {"three D presses", 2, {D, D, D}, 50, 205, {"KEY2: 1", "KEY2: 2", "KEY2:OK"}, 3},
    {"three C presses", 3, {C, C, C}, 50, 235, {"KEY3: 1", "KEY3: 2", "KEY3:OK"}, 4},
    {"other keys and long presses do not count in step 1",
     1, {D, C, B + KYR_KEY_LONG, KYR_KEY_C_B, B}, 50, 175, {"", "", "", "", "KEY1: 0"}, 1},
    {"B does not count in step 2", 2, {B, D, B}, 50, 205, {"", "KEY2: 1", "KEY2: 1"}, 2},
};

TEST(DebugKeys, EachKeyStepCountsItsKeyAndShowsTheCount) {
    for (const KeyCase& c : kKeyCases) {
        DebugLoopState st;
        st.mode = c.step;
        View view;
        view.step = c.step;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // The last argument is the GPS state, which only step 6 looks at.
            view.apply(DebugKeyStep(st, c.keys[i], 0));
            // The status thread draws the step's label, then the key text
            // over it, while the step is current (the loop sleeps 500 ms
            // after the third press before it moves on).
            View during = view;
            // After the third press the view already holds the next step; forcing the step back
            // draws this step's texts.
            during.step = c.step;
            // A fresh draw state, so every item of the step is drawn rather than only what
            // changed.
            DebugUiState ui;
            const std::vector<std::string> t = texts_at(DebugUiDraw(ui, values_of(during)), c.x, c.y);
            ASSERT_GE(t.size(), 1u) << c.name;
            // The label comes first at the position; the key text, when there is one, is drawn
            // over it second.
            EXPECT_EQ(t[0], "KEY" + std::to_string(c.step) + ":") << c.name;
            EXPECT_EQ(t.size() > 1 ? t[1] : "", c.shownKey[i]) << c.name << ", key " << i + 1;
        }
        // Three counted presses move both the view and the loop to the next step; fewer leave them
        // where they were.
        EXPECT_EQ(view.step, c.stepAfter) << c.name;
        EXPECT_EQ(st.mode, c.stepAfter) << c.name;
    }
}

TEST(DebugKeys, TheThirdPressPassesAfterHalfASecondWithPrompt8) {
    DebugLoopState st;
    st.mode = DEBUG_STEP_KEY1;
    // Each press before the third shows the new count at once.
    EXPECT_EQ(shown(DebugKeyStep(st, B, 0)), "key0=0");
    EXPECT_EQ(shown(DebugKeyStep(st, B, 0)), "key0=1");
    // The third press shows the last count, marks the key passed and shows OK. It then waits, says
    // prompt 8 and only then switches mode, unlike step 0, where the mode switch comes first.
    EXPECT_EQ(shown(DebugKeyStep(st, B, 0)), "key0=2 pass0 key0=OK s500 sync p8 s200 mode2");
    // The count is zeroed for the next step, whose first D shows 1.
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(shown(DebugKeyStep(st, D, 0)), "key1=1");
}

TEST(DebugKeys, StepFourRunsTheSpeakerTest) {
    DebugLoopState st;
    st.mode = DEBUG_STEP_LED;
    // B does nothing in the LED step; only D moves on.
    EXPECT_EQ(shown(DebugKeyStep(st, B, 0)), "");
    // D switches to step 5 at once and runs the speaker test: prompt 8, then prompts 23, 9 and 38,
    // each preceded by a watchdog kick and sync and followed by a second's sleep, and a closing
    // prompt 8.
    EXPECT_EQ(shown(DebugKeyStep(st, D, 0)),
              "mode5 p8 s300 speaker wd sync p23 s1000 wd sync p9 s1000 wd sync p38 s1000 wd sync p8");
    EXPECT_EQ(st.mode, DEBUG_STEP_SPEAKER);
    // D in step 5 passes like the key steps: prompt 8, 200 ms, then step 6.
    EXPECT_EQ(shown(DebugKeyStep(st, D, 0)), "sync p8 s200 mode6");
}

TEST(DebugKeys, StepSixIgnoresDUntilTheGpsStateIsAboveZero) {
    DebugLoopState st;
    st.mode = DEBUG_STEP_GPS;
    // With GPS state 0, D is ignored however often it is pressed.
    EXPECT_EQ(shown(DebugKeyStep(st, D, 0)), "");
    EXPECT_EQ(shown(DebugKeyStep(st, D, 0)), "");
    EXPECT_EQ(st.mode, DEBUG_STEP_GPS);
    // Only D counts: B is ignored even with a GPS state above 0.
    EXPECT_EQ(shown(DebugKeyStep(st, B, 1)), "");
    // GPS states 1 and 2 both pass; the mode switches first, and the prompt follows a one-second
    // sleep.
    EXPECT_EQ(shown(DebugKeyStep(st, D, 1)), "mode7 s1000 sync p8 s200");
    DebugLoopState fix;
    fix.mode = DEBUG_STEP_GPS;
    EXPECT_EQ(shown(DebugKeyStep(fix, D, 2)), "mode7 s1000 sync p8 s200");
}

TEST(DebugKeys, StepsSevenAndEightPassOnDAndStepNineTakesNoKey) {
    DebugLoopState st;
    st.mode = DEBUG_STEP_MICOM;
    // In the MICOM step only D counts, and each D moves one step on.
    EXPECT_EQ(shown(DebugKeyStep(st, C, 2)), "");
    EXPECT_EQ(shown(DebugKeyStep(st, D, 2)), "mode8 sync p8 s200");
    EXPECT_EQ(shown(DebugKeyStep(st, D, 2)), "mode9 sync p8 s200");
    // Step 9 ignores every key here, long presses and the power key included; the power key
    // reaches step 9 through DebugCountdown instead.
    for (int key : std::vector<int>{B, C, D, D + KYR_KEY_LONG, KYR_KEY_POWER})
        EXPECT_EQ(shown(DebugKeyStep(st, key, 2)), "") << key;
    EXPECT_EQ(st.mode, DEBUG_STEP_POWER_OFF);
}

// ---- the status thread ----------------------------------------------------------------------

DebugUiValues at_step(int step) {
    // Fixed readings for a status pass at `step`, with no key text shown; each test changes only
    // the fields it checks.
    DebugUiValues v{};
    v.step = step;
    v.ui.year = 2024;
    v.ui.month = 5;
    v.ui.day = 1;
    v.ui.hour = 13;
    v.ui.minute = 5;
    v.ui.second = 9;
    v.ui.volts = 12;
    v.ui.tenths = 3;
    v.ui.x = 12;
    v.ui.y = -34;
    v.ui.z = 64;
    v.ui.version = "v1.0";
    v.micom = "v1.46";
    v.temp = 746; // 30 degrees
    for (int& k : v.keyString)
        k = DEBUG_KEY_NONE;
    return v;
}

// Every draw of a pass as "x,y:text[/erase1/erase2]".
std::vector<std::string> draws(const DebugDrawPlan& plan) {
    // Each non-null erase entry is appended after a slash; null entries are skipped.
    std::vector<std::string> out;
    for (size_t i = 0; i < plan.count; ++i) {
        const DebugDrawOp& op = plan.ops[i];
        std::string s = std::to_string(op.x) + "," + std::to_string(op.y) + ":" + op.text;
        for (const char* e : op.erase)
            if (e != nullptr)
                s += std::string("/") + e;
        out.push_back(s);
    }
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s)
            return true;
    return false;
}

TEST(DebugUi, EveryPassShowsTheClockVersionsAndCharge) {
    DebugUiState st;
    const std::vector<std::string> d = draws(DebugUiDraw(st, at_step(0)));
    // The first draw of a pass is the "+" at (352, 256).
    EXPECT_EQ(d.front(), "352,256:+");
    EXPECT_TRUE(has(d, "40,55:2024-05-01"));
    // The time carries "00:00:00" as its erase text, and the ACC item carries both of its texts as
    // erase texts.
    EXPECT_TRUE(has(d, "170,55:13:05:09/00:00:00"));
    EXPECT_TRUE(has(d, "50,85:F/W v1.0"));
    EXPECT_TRUE(has(d, "50,115:MICOM v1.46"));
    EXPECT_TRUE(has(d, "370,55:SUPER CAP CHARGING..."));
    EXPECT_TRUE(has(d, "50,145:ACC [FAIL]/ACC [OK]/ACC [FAIL]"));
    // The date only when it changes.
    EXPECT_FALSE(has(draws(DebugUiDraw(st, at_step(0))), "40,55:2024-05-01"));
    DebugUiValues next = at_step(0);
    next.ui.day = 2;
    EXPECT_TRUE(has(draws(DebugUiDraw(st, next)), "40,55:2024-05-02"));
}

TEST(DebugUi, TheTimeWithSecondsFollowsTheHourFormat) {
    const struct {
        int hour, minute, second, format;
        const char* text;
    } rows[] = {{13, 5, 9, 0, "13:05:09"}, {13, 5, 9, 1, "01:05:09PM"}, {12, 30, 0, 1, "12:30:00AM"},
                {0, 5, 59, 1, "00:05:59AM"}};
    // Format 0 is the 24-hour clock. Format 1 is a 12-hour clock with AM or PM, where hour 13
    // shows as "01", hour 12 as "12...AM" and hour 0 as "00...AM".
    for (const auto& r : rows) {
        DebugUiValues v = at_step(0);
        v.ui.hour = r.hour;
        v.ui.minute = r.minute;
        v.ui.second = r.second;
        v.ui.hourFormat = r.format;
        DebugUiState st;
        // A fresh state draws the time once, at (170, 55).
        EXPECT_EQ(texts_at(DebugUiDraw(st, v), 170, 55), std::vector<std::string>{r.text});
    }
}

TEST(DebugUi, EachStepShowsItsTextWhereItBelongs) {
    const struct {
        int step;
        const char* draw;
    } rows[] = {
        {1, "50,175:KEY1:"},
        {2, "50,205:KEY2:"},
        {3, "50,235:KEY3:"},
        {4, "50,265:LED TEST START ... "},
        {5, "40,295:MIC / SPEAKER OPERATING.."},
        {6, "50,325:GPS CONNECT : No.../GPS CONNECT : OK..."},
        {7, "50,355:SUB VER:1.46"},
        {7, "50,385:SUB VOL: 12.3 V / / 00.0 V "},
        {7, "50,415:SUB Temp: 30 C /SUB Temp: 000 C"},
        {8, "370,95:X:+012 /X:+000"},
        {8, "455,95:Y: - 034 /Y:+000"},
        {9, "540,95:Z:+064/Z:+000"},
    };
    // Each row draws from a fresh state; negative accelerations show as " - " and three digits,
    // positive ones with a plus.
    for (const auto& r : rows) {
        DebugUiState st;
        const std::vector<std::string> d = draws(DebugUiDraw(st, at_step(r.step)));
        EXPECT_TRUE(has(d, r.draw)) << "step " << r.step << ": " << r.draw;
        // Only the current step's text: step 0's is not drawn again.
        EXPECT_TRUE(texts_at(DebugUiDraw(st, at_step(r.step)), 50, 145).empty()) << r.step;
    }
    // One state serves the three checks below, each made after the step rows.
    DebugUiState st;
    DebugUiValues gps = at_step(6);
    gps.gpsConnect = 1;
    // Once the GPS is connected, only the OK text is drawn at its place.
    EXPECT_EQ(texts_at(DebugUiDraw(st, gps), 50, 325), std::vector<std::string>{"GPS CONNECT : OK..."});
    DebugUiValues on = at_step(0);
    on.acc = 1;
    EXPECT_EQ(texts_at(DebugUiDraw(st, on), 50, 145), std::vector<std::string>{"ACC [OK]"});
    // The acceleration items start at step 8, so step 7 draws none.
    EXPECT_TRUE(texts_at(DebugUiDraw(st, at_step(7)), 370, 95).empty()) << "accelerations from step 8 on";
}

TEST(DebugUi, AfterSeventySecondsTheChargeIsDoneAndStepNineAsksToDisconnect) {
    // The counts straddle DEBUG_SUPERCAP_PASSES; st.P stands for the passes already made.
    for (unsigned passes : {0u, 349u, 350u, 2000u}) {
        DebugUiState st;
        st.P = passes;
        const bool done = passes >= DEBUG_SUPERCAP_PASSES;
        EXPECT_EQ(texts_at(DebugUiDraw(st, at_step(9)), 370, 55),
                  std::vector<std::string>{done ? "SUPER CAP CHARGING DONE..." : "SUPER CAP CHARGING..."});
        // The request to disconnect appears only in step 9 and only once charging is done; step 8
        // never shows it.
        EXPECT_EQ(texts_at(DebugUiDraw(st, at_step(9)), 370, 135),
                  done ? std::vector<std::string>{"Now,Plz Disconnect DC..."} : std::vector<std::string>{})
            << passes;
        EXPECT_TRUE(texts_at(DebugUiDraw(st, at_step(8)), 370, 135).empty());
    }
}

// DebugCountdown returns -1 while no countdown runs, else the number for this pass. It starts only
// in step 9, on a pass with the supply line at 0 or the power key held. It then gives 0 to 5
// whatever the inputs, and -1 again after 5.
TEST(DebugUi, TheCountdownStartsInStepNineAndRunsToTheEndWhateverTheInputs) {
    const struct {
        const char* name;
        int step;
        std::vector<std::pair<int, int>> inputs; // (supply line, power key held) per pass
        std::vector<int> numbers;
    } rows[] = {
        {"supply present", 9, {{1, 0}, {1, 0}}, {-1, -1}},
        {"supply gone before step 9", 8, {{0, 0}, {0, 1}}, {-1, -1}},
        {"supply gone, then back", 9, {{1, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}},
         {-1, 0, 1, 2, 3, 4, 5, -1, -1}},
        {"power key pressed briefly", 9, {{1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}},
         {0, 1, 2, 3, 4, 5, -1}},
    };
    for (const auto& r : rows) {
        DebugUiState st;
        for (size_t i = 0; i < r.inputs.size(); ++i)
            EXPECT_EQ(DebugCountdown(st, r.step, r.inputs[i].first, r.inputs[i].second), r.numbers[i])
                << r.name << ", pass " << i + 1;
    }
}

TEST(DebugUi, TheMicomTemperature) {
    const struct {
        int raw, c;
    } rows[] = {{673, 0}, {746, 30}, {0, -278}, {900, 93}};
    // Raw 673 reads 0 °C and 746 reads 30 °C; readings below 673 give negative temperatures, down
    // to -278 for raw 0.
    for (const auto& r : rows)
        EXPECT_EQ(DebugTempC(r.raw), r.c) << r.raw;
}

// ---- the LED thread and the bar ------------------------------------------------------------------

// The bar after a step, outer left first ("#...."), or "" when untouched.
std::string bar_of(const LedWrites& w) {
    // Later writes to a line override earlier ones; the bar is only shown when its first line was
    // written, and unwritten lines read as dark.
    std::map<int, int> v;
    for (size_t i = 0; i < w.n; ++i)
        v[w.line[i]] = w.value[i];
    if (!v.count(LED_SECURITY_BAR[0]))
        return "";
    std::string bar;
    for (int l : LED_SECURITY_BAR)
        bar += v[l] ? '#' : '.';
    return bar;
}

// One security-bar step under the given rules, returned as the bar it left.
std::string scan(SecurityLedState& st, int mode, int pattern, const SecurityLedRules& rules) {
    LedWrites w;
    SecurityLEDStep(st, mode, pattern, w, rules);
    return bar_of(w);
}

TEST(DebugBar, TheTenStepScannerLightsEachEndTwiceInARow) {
    SecurityLedState st;
    EXPECT_EQ(scan(st, 1, 1, securityRulesFactory), ".....") << "a new pattern starts dark";
    // After the dark start, the factory sweep takes ten steps, each end lit on two steps in a row,
    // and it repeats without another dark step.
    const char* sweep[] = {"#....", ".#...", "..#..", "...#.", "....#", "....#", "...#.", "..#..", ".#...", "#...."};
    for (int round = 0; round < 2; ++round)
        for (const char* want : sweep)
            EXPECT_EQ(scan(st, 1, 1, securityRulesFactory), want) << "round " << round;
    // Record mode's scanner is unchanged: 8 steps, each end once.
    SecurityLedState rec;
    // The first record-mode step is dark as well and is not checked.
    scan(rec, 1, 1, securityRulesRecord);
    const char* recSweep[] = {"#....", ".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#...", "#...."};
    for (const char* want : recSweep)
        EXPECT_EQ(scan(rec, 1, 1, securityRulesRecord), want);
}

TEST(DebugBar, Mode125LightsTheWholeBarAndResetsLike256) {
    SecurityLedState st;
    scan(st, 1, 1, securityRulesFactory);
    scan(st, 1, 1, securityRulesFactory);
    // In factory rules, mode 125 lights all five lines and resets mode, pattern and step; the bar
    // stays lit on repeats until LED_BAR_OFF darkens it.
    EXPECT_EQ(scan(st, 125, 0, securityRulesFactory), "#####");
    EXPECT_EQ(st.mode, 125);
    EXPECT_EQ(st.pattern, 0);
    EXPECT_EQ(st.step, 0);
    EXPECT_EQ(scan(st, 125, 0, securityRulesFactory), "#####");
    EXPECT_EQ(scan(st, LED_BAR_OFF, 0, securityRulesFactory), ".....");
    // In record mode 125 is an LED event like any other.
    SecurityLedState rec;
    EXPECT_EQ(scan(rec, 125, 0, securityRulesRecord), ".....") << "pattern 0 after 256: dark";
    // Repeating the same mode and pattern in record rules writes nothing to the bar.
    EXPECT_EQ(scan(rec, 125, 0, securityRulesRecord), "");
}

// A pass as "g1 A1 B0 C0 bar:#....", the parts it wrote.
std::string pass_of(const LedWrites& w) {
    // Lines never written read 0 through the map, so the GPS lamp always shows; pairs and the bar
    // show only when written.
    std::map<int, int> v;
    for (size_t i = 0; i < w.n; ++i)
        v[w.line[i]] = w.value[i];
    std::string out = "g" + std::to_string(v[GIO_GPS_LAMP]);
    const char* names = "ABC";
    for (size_t i = 0; i < LAMP_PAIRS.size(); ++i)
        if (v.count(LAMP_PAIRS[i].lamp1)) {
            EXPECT_EQ(v[LAMP_PAIRS[i].lamp1], v[LAMP_PAIRS[i].lamp2]) << "both lamps of a pair together";
            out += std::string(" ") + names[i] + std::to_string(v[LAMP_PAIRS[i].lamp1]);
        }
    const std::string bar = bar_of(w);
    if (!bar.empty())
        out += " bar:" + bar;
    return out;
}

// DebugLedPass takes the GPS state, then the step. Below step 4 each pass writes only the GPS
// lamp, which state 0 leaves off and state 1 lit on one pass and off on the next.
TEST(DebugLed, BeforeStepFourOnlyTheGpsLamp) {
    DebugLedState st;
    EXPECT_EQ(pass_of(DebugLedPass(st, 0, 0)), "g0");
    EXPECT_EQ(pass_of(DebugLedPass(st, 1, 1)), "g1");
    EXPECT_EQ(pass_of(DebugLedPass(st, 1, 2)), "g0");
    EXPECT_EQ(pass_of(DebugLedPass(st, 2, 3)), "g1");
}

// Thirty passes in step 4, then thirty in step 9, all with GPS state 2, which keeps the GPS lamp
// lit.
TEST(DebugLed, FromStepFourTheLampsCycleAndTheBarScansLightsAndGoesDark) {
    DebugLedState st;
    std::vector<std::string> passes;
    for (int c = 0; c < 60; ++c)
        passes.push_back(pass_of(DebugLedPass(st, 2, c < 30 ? 4 : 9)));
    // Pass count c: pair A, B, C by c mod 3; the bar by c mod 30.
    EXPECT_EQ(passes[0], "g1 A1 B0 C0 bar:.....");
    // Pass 1 starts the factory sweep, one bar step per pass, while the pairs go on A, B, C.
    EXPECT_EQ(passes[1], "g1 A0 B1 C0 bar:#....");
    EXPECT_EQ(passes[2], "g1 A0 B0 C1 bar:.#...");
    EXPECT_EQ(passes[5], "g1 A0 B0 C1 bar:....#");
    EXPECT_EQ(passes[6], "g1 A1 B0 C0 bar:....#");
    EXPECT_EQ(passes[10], "g1 A0 B1 C0 bar:#....") << "the scanner's tenth step";
    // Passes 11 to 19 hold the whole bar lit.
    for (int c = 11; c <= 19; ++c)
        EXPECT_EQ(passes[static_cast<size_t>(c)].substr(passes[static_cast<size_t>(c)].size() - 5), "#####") << c;
    // Passes 20 to 29 keep the bar dark.
    for (int c = 20; c <= 29; ++c)
        EXPECT_EQ(passes[static_cast<size_t>(c)].substr(passes[static_cast<size_t>(c)].size() - 5), ".....") << c;
    EXPECT_EQ(passes[30], "g1 A1 B0 C0 bar:.....") << "the scanner starts dark again";
    EXPECT_EQ(passes[31], "g1 A0 B1 C0 bar:#....");
}

TEST(DebugLed, TheEndSwitchesEveryLampOff) {
    // The closing write set turns off the GPS lamp, both lamps of every pair and all bar lines.
    const LedWrites w = DebugLedOff();
    EXPECT_EQ(pass_of(w), "g0 A0 B0 C0 bar:.....");
}

} // namespace
