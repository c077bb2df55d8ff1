// The LED thread of record mode, pass by pass: the GPS lamp, the front
// lamps by state (power-down, error, card out, events, parking) and the
// security light bar's patterns. Each row is one 250 ms pass.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/record/enc_led.h"
#include "devices/lamps.h"

namespace {

// The lines a pass wrote, as text: "A1 B0 C1 g1 bar:#...." style, only the
// parts it wrote. Pairs are shown when both lamps got the same value.
std::string shown(const LedWrites& w) {
    std::map<int, int> v;
    for (size_t i = 0; i < w.n; ++i)
        v[w.line[i]] = w.value[i];
    std::string out;
    auto add = [&out](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    if (v.count(GIO_GPS_LAMP))
        add(std::string("g") + std::to_string(v[GIO_GPS_LAMP]));
    const char* names = "ABC";
    for (size_t i = 0; i < LAMP_PAIRS.size(); ++i) {
        const LampPair p = LAMP_PAIRS[i];
        if (v.count(p.lamp1) && v.count(p.lamp2) && v[p.lamp1] == v[p.lamp2])
            add(std::string(1, names[i]) + std::to_string(v[p.lamp1]));
        else {
            if (v.count(p.lamp1))
                add(std::to_string(p.lamp1) + "=" + std::to_string(v[p.lamp1]));
            if (v.count(p.lamp2))
                add(std::to_string(p.lamp2) + "=" + std::to_string(v[p.lamp2]));
        }
    }
    if (v.count(LED_SECURITY_BAR[0])) {
        std::string bar;
        for (int l : LED_SECURITY_BAR)
            bar += v[l] ? '#' : '.';
        add("bar:" + bar);
    }
    return out;
}

LedInputs driving() {
    LedInputs in{};
    in.gpsState = 2;
    in.mode = 1;
    in.sound = 1;
    return in;
}

void run_passes(LedState& st, const std::vector<std::pair<LedInputs, std::string>>& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(shown(LedPass(st, rows[i].first)), rows[i].second) << "pass " << i + 1;
}

TEST(LedPass, GpsLampOffBlinkingAtTwoHertzOn) {
    LedState st;
    LedInputs in = driving();
    in.gpsState = 0;
    std::vector<int> gps;
    for (int state : {0, 1, 1, 1, 1, 2, 2, 0}) {
        in.gpsState = state;
        LedWrites w = LedPass(st, in);
        ASSERT_GT(w.n, 0u);
        EXPECT_EQ(w.line[0], GIO_GPS_LAMP);
        gps.push_back(w.value[0]);
    }
    // Blinking: on for 250 ms, off for 250 ms.
    EXPECT_EQ(gps, (std::vector<int>{0, 1, 0, 1, 0, 1, 1, 0}));
}

TEST(LedPass, DrivingLampsFollowTheSoundSettingOnlyWhenSomethingChanged) {
    LedState st;
    LedInputs quiet = driving();
    quiet.sound = 0;
    run_passes(st, {
                       {driving(), "g1 A1 B0 C0 bar:....."}, // the first pass shows the state
                       {driving(), "g1 bar:....."},            // nothing changed: lamps untouched
                       {quiet, "g1 A0 B1 C0 bar:....."},
                       {quiet, "g1 bar:....."},
                   });
}

TEST(LedPass, ParkingWithoutEventAlternatesBAndCEveryPass) {
    LedState st;
    LedInputs park = driving();
    park.mode = 2;
    run_passes(st, {
                       {park, "g1 A0 B1 C0 bar:....."},
                       {park, "g1 A0 B0 C1 bar:....."},
                       {park, "g1 A0 B1 C0 bar:....."},
                       {park, "g1 A0 B0 C1 bar:....."},
                   });
}

TEST(LedPass, EventsCardOutPowerDownAndErrors) {
    LedState st;
    LedInputs ev2 = driving();
    ev2.ledEvent = 2;
    LedInputs ev3 = driving();
    ev3.ledEvent = 3;
    LedInputs ev4 = driving();
    ev4.ledEvent = 4;
    LedInputs ev4park = ev4;
    ev4park.mode = 2;
    LedInputs play = driving();
    play.playflag = 1;
    LedInputs card = driving();
    card.noCard = 1;
    LedInputs down = driving();
    down.dcOff = 1;
    LedInputs key = driving();
    key.keyPowerDown = 1;
    LedInputs err2 = driving();
    err2.error = 1;
    err2.errorKind = 2;
    LedInputs err3 = err2;
    err3.errorKind = 3;
    run_passes(st, {
                       // c = 0, b = 0 at the first pass; b toggles every pass.
                       {ev2, "g1 A0 B0 C1 bar:....."},
                       {ev3, "g1 A0 B0 C1 bar:....."}, // pair C blinks with b: b = 1
                       {ev3, "g1 A0 B0 C0 bar:....."}, // b = 0
                       {ev4, "g1 bar:....."},           // 4 while driving: lamps left as they are
                       {ev4park, "g1 A0 B0 C0 bar:....."}, // b = 0
                       {play, "g1 A0 B0 C1 bar:....."}, // the event prompt's recording
                       {card, "g1 A0 B0 C0 bar:....."}, // card out: C blinks (b = 0)
                       {card, "g1 A0 B0 C1 bar:....."}, // b = 1
                       {driving(), "g1 A1 B0 C0 bar:....."}, // the card back refreshes
                       {down, "g1 A0 B0 C1"},                // c 9, odd: C; nothing else
                       {key, "g1 A1 B0 C0"},                 // c 10, even: A
                       {err2, "g1 46=0 35=1 B0 C0"},         // c 11: 44 off; kind 2 lights 35
                       {err3, "g1 A0 45=0 36=1 44=1 34=0"},  // c 12: 44 on; kind 3 lights 36
                   });
}

TEST(LedPass, AnErrorOfAnotherKindLeavesTheSecondLampsAlone) {
    LedState st;
    LedInputs err = driving();
    err.error = 1;
    err.errorKind = 0;
    EXPECT_EQ(shown(LedPass(st, err)), "g1 46=0 45=0 44=1 34=0");
}

// ---- the security light bar -----------------------------------------------------------

std::string bar_of(SecurityLedState& st, int mode, int pattern) {
    LedWrites w;
    SecurityLEDStep(st, mode, pattern, w);
    if (w.n == 0)
        return "-";
    std::string s;
    for (size_t i = 0; i < w.n; ++i)
        s += w.value[i] ? '#' : '.';
    return s;
}

std::vector<std::string> steps(SecurityLedState& st, int mode, int pattern, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(bar_of(st, mode, pattern));
    return out;
}

TEST(SecurityLEDOp, ScannerSweepsRightAndBackInEightSteps) {
    SecurityLedState st;
    EXPECT_EQ(steps(st, 0, 1, 10), (std::vector<std::string>{".....", "#....", ".#...", "..#..", "...#.", "....#",
                                                              "...#.", "..#..", ".#...", "#...."}));
}

TEST(SecurityLEDOp, APatternChangeGoesDarkForOnePassThenStartsAtStepZero) {
    SecurityLedState st;
    steps(st, 0, 1, 4); // scanner running
    EXPECT_EQ(steps(st, 0, 3, 6),
              (std::vector<std::string>{".....", "#....", ".#...", "..#..", "...#.", "....#"}));
}

TEST(SecurityLEDOp, FlashAndTheThirdPatternByEvent) {
    SecurityLedState st;
    EXPECT_EQ(steps(st, 0, 2, 4), (std::vector<std::string>{".....", ".....", "#####", "....."}));
    SecurityLedState closing;
    closing.pattern = 3;
    EXPECT_EQ(steps(closing, 4, 3, 4), (std::vector<std::string>{"#...#", ".#.#.", "..#..", "#...#"}));
    SecurityLedState opening;
    opening.pattern = 3;
    EXPECT_EQ(steps(opening, 2, 3, 4), (std::vector<std::string>{"..#..", ".#.#.", "#...#", "..#.."}));
}

TEST(SecurityLEDOp, AnEventChangeRestartsThePatternWithoutDarkness) {
    SecurityLedState st;
    st.pattern = 3;
    st.mode = 0;
    steps(st, 0, 3, 3); // running dot at step 3
    EXPECT_EQ(steps(st, 2, 3, 2), (std::vector<std::string>{"..#..", ".#.#."}));
}

TEST(SecurityLEDOp, OffDarkensAndForgetsPatternZeroLeavesTheBar) {
    SecurityLedState st;
    steps(st, 0, 1, 3);
    EXPECT_EQ(bar_of(st, LED_BAR_OFF, LED_BAR_OFF), ".....");
    EXPECT_EQ(st.step, 0);
    EXPECT_EQ(bar_of(st, 0, 0), "....."); // a new pattern: dark
    EXPECT_EQ(bar_of(st, 0, 0), "-");     // pattern 0: nothing written
    EXPECT_EQ(st.step, 0);
}

TEST(LedPass, TheBarRunsOnlyWhenEnabledAndNotDuringShutdown) {
    LedState st;
    LedInputs on = driving();
    on.securityLed = 1;
    on.security = 1;
    LedInputs down = on;
    down.dcOff = 1;
    run_passes(st, {
                       {on, "g1 A1 B0 C0 bar:....."},
                       {on, "g1 bar:#...."},
                       {down, "g1 A1 B0 C0"},
                       {on, "g1 bar:.#..."},
                       {driving(), "g1 bar:....."},
                   });
}

} // namespace
