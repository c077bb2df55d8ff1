// The factory test in whole controller runs on the board, as an operator
// walks a unit through it: the factory marker on the card, the ignition on
// and off, three presses each of B, D and C, D through the lamp, speaker,
// GPS, MICOM and G-sensor steps, then the supply pulled (or the power key
// pressed) and the countdown to "halt". Checked from the trace (the prompts
// in order, the lamp cycle, the countdown against the super-capacitor's
// hold-up) and from snapshots of the display at three steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/record/enc_ui.h"
#include "gfx/Png.h"
#include "gfx/Screen.h"
#include "gfx/Text.h"
#include "devices/lamps.h"
#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;
using vbtest::find_after;
using vbtest::Match;

constexpr int kWaitMs = 120000; // real time: generous for a loaded machine
// Slow enough that a loaded machine takes every press and release: the
// test loop sees only the latest key event when it comes to look.
constexpr double kSpeed = 2;
constexpr const char* kTap = "tap 1s";
constexpr long long kCountdownPassMs = 600;    // each number's sleep
constexpr long long kSupercapHoldMs = 10000;   // the board's default hold-up

// Waits until board time has gone `ms` past the latest entry seen.
bool advance(Board& b, long long ms) {
    const std::vector<Entry> all = b.entries();
    const long long until = (all.empty() ? 0 : all.back().t()) + ms;
    for (;;) {
        const size_t from = b.entries().size();
        Entry e;
        if (!b.wait_for("", {}, kWaitMs, &e, from))
            return false;
        if (e.t() >= until)
            return true;
    }
}

// How many prompts `n` the trace holds.
size_t prompts(Board& b, const std::string& n) {
    size_t count = 0;
    for (const Entry& e : b.entries("prompt"))
        count += e.get("n") == n;
    return count;
}

// Waits for the `count`-th prompt 8, for its end (the player's exit) and
// for the test loop's 200 ms after it: the next step takes keys.
bool step_passed(Board& b, size_t count) {
    size_t end = 0;
    if (!b.wait_count("prompt", {{"n", "8"}}, count, kWaitMs, 0, &end))
        return false;
    if (!b.wait_for("tool", {{"name", "aplay"}}, kWaitMs, nullptr, end))
        return false;
    return advance(b, 1000);
}

// Presses `key` three times, a press every 3 s of board time, and waits
// for the prompt 8 that passes the step.
::testing::AssertionResult three_presses(Board& b, const std::string& key) {
    const size_t passed = prompts(b, "8");
    for (int i = 0; i < 3; ++i) {
        b.act("key " + key + " " + kTap);
        if (i < 2 && !advance(b, 3000))
            return ::testing::AssertionFailure() << "the board stopped";
    }
    if (!step_passed(b, passed + 1))
        return ::testing::AssertionFailure() << "key " << key << " did not pass its step\n" << b.log("dvrctl");
    return ::testing::AssertionSuccess();
}

// Presses D once and waits for the prompt 8 that passes the step (the
// speaker test of step 4 says 8 twice).
::testing::AssertionResult press_d(Board& b, size_t eights = 1) {
    const size_t passed = prompts(b, "8");
    b.act(std::string("key D ") + kTap);
    if (!step_passed(b, passed + eights))
        return ::testing::AssertionFailure() << "D did not pass its step\n" << b.log("dvrctl");
    return ::testing::AssertionSuccess();
}

// Three snapshots of the display, a few status passes apart (one may fall
// between the erasing and the drawing of an item).
void snapshots(Board& b, const std::string& name) {
    for (int i = 1; i <= 3; ++i) {
        const size_t before = b.entries().size();
        b.act("snapshot " + name + "-" + std::to_string(i));
        ASSERT_TRUE(b.wait_for("osd", {}, kWaitMs, nullptr, before));
        ASSERT_TRUE(advance(b, 500));
    }
}

// From the start to step 9, with snapshots in steps 4, 7 and 9. The
// accelerations stand at (12, -34, 64) after the shake.
void walk_to_step9(Board& b) {
    ASSERT_EQ(b.start("0 sd file setting/setfactory.dat\n0 gsensor 0\n", kSpeed, {"--interactive", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "9"}}, kWaitMs)) << b.output() << b.log("dvrctl");
    // Step 0: the ignition has read on a few times; then off.
    ASSERT_TRUE(advance(b, 2000));
    b.act("acc off");
    ASSERT_TRUE(step_passed(b, 1)) << b.log("dvrctl");
    ASSERT_TRUE(three_presses(b, "B"));
    ASSERT_TRUE(three_presses(b, "D"));
    ASSERT_TRUE(three_presses(b, "C"));
    // Step 4: the lamps start their cycle (pair B lit by the LED thread).
    ASSERT_TRUE(b.wait_for("gpio", {{"line", std::to_string(LAMP_PAIR_B.lamp2)}, {"value", "1"}}, kWaitMs, nullptr,
                           b.entries().size()));
    ASSERT_NO_FATAL_FAILURE(snapshots(b, "step4"));
    ASSERT_TRUE(press_d(b, 2)); // the speaker test: 8, 23, 9, 38, 8
    ASSERT_EQ(prompts(b, "38"), 1u);
    ASSERT_TRUE(press_d(b)); // step 5
    // Step 6 takes D once the GPS state is above 0: the GPS lamp is lit.
    ASSERT_TRUE(b.wait_for("gpio", {{"line", std::to_string(GIO_GPS_LAMP)}, {"value", "1"}}, kWaitMs));
    ASSERT_TRUE(press_d(b));
    ASSERT_TRUE(advance(b, 500));
    ASSERT_NO_FATAL_FAILURE(snapshots(b, "step7"));
    ASSERT_TRUE(press_d(b)); // step 7
    b.act("shake 300");
    ASSERT_TRUE(advance(b, 1000));
    b.act("axis 12 -34 64");
    ASSERT_TRUE(press_d(b)); // step 8
    ASSERT_TRUE(advance(b, 500));
    ASSERT_NO_FATAL_FAILURE(snapshots(b, "step9"));
}

// ---- the display in a snapshot ---------------------------------------------------------------

struct Decoded {
    Png_Handle png;
    explicit Decoded(const std::string& path) : png(Png_create(path.c_str())) {}
    ~Decoded() { Png_delete(png); }
};

// Whether the snapshot shows `text` at (x, y): every inked pixel of the
// text drawn alone (background 0, size 16) is in the snapshot as drawn
// (the board widens RGB565 by repeating the top bits).
bool shows(const Png_Object* snap, Font_Handle font, const std::string& text, int x, int y) {
    Buffer_Handle b = BufferGfx_create(720, 480, ColorSpace_RGB565);
    Screen_clear(b, 0, 0, 720, 480);
    Text_showFillBg(font, text.c_str(), UI_TEXT_SIZE, x, y, b, 0);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(Buffer_getUserPtr(b));
    size_t inked = 0;
    bool same = true;
    for (size_t i = 0; i < 720u * 480u && same; ++i) {
        const uint16_t v = p[i];
        if (v == 0)
            continue;
        ++inked;
        const unsigned r = v >> 11, g = (v >> 5) & 0x3f, bl = v & 0x1f;
        same = snap->red[i] == ((r << 3) | (r >> 2)) && snap->green[i] == ((g << 2) | (g >> 4)) &&
               snap->blue[i] == ((bl << 3) | (bl >> 2));
    }
    Buffer_delete(b);
    return same && inked > 0;
}

struct Shown {
    std::vector<std::string> texts; // any of them
    int x, y;
};

// Each of `items` shows in one of the three snapshots `name`-1..3.
void expect_shown(const Board& b, const std::string& name, const std::vector<Shown>& items) {
    Font_Handle font = Font_create(DVR_SHARE_DIR "/fonts/decker.ttf");
    ASSERT_NE(font, nullptr);
    std::vector<Decoded*> snaps;
    for (int i = 1; i <= 3; ++i) {
        snaps.push_back(new Decoded(b.root() + "/snapshots/" + name + "-" + std::to_string(i) + ".png"));
        EXPECT_NE(snaps.back()->png, nullptr) << name << " " << i;
    }
    for (const Shown& item : items) {
        bool found = false;
        for (const Decoded* s : snaps)
            for (const std::string& text : item.texts)
                found = found || (s->png != nullptr && shows(s->png, font, text, item.x, item.y));
        EXPECT_TRUE(found) << name << ": " << item.texts.front() << " at " << item.x << ", " << item.y;
    }
    for (Decoded* s : snaps)
        delete s;
    Font_delete(font);
}

// ---- the walk ------------------------------------------------------------------------------------

// The pair the LED thread lit on each of its passes after `from` (a pass
// starts with the GPS lamp's write): 'A', 'B', 'C', or '-' for none.
std::string lamp_cycle(const std::vector<Entry>& all, long from) {
    std::string out;
    for (size_t i = static_cast<size_t>(from + 1); i < all.size(); ++i) {
        if (!vbtest::matches(all[i], "gpio", {{"line", std::to_string(GIO_GPS_LAMP)}}))
            continue;
        char lit = '-';
        for (size_t j = i + 1; j < all.size() && j < i + 16; ++j) {
            if (vbtest::matches(all[j], "gpio", {{"line", std::to_string(GIO_GPS_LAMP)}}))
                break;
            for (size_t p = 0; p < LAMP_PAIRS.size(); ++p)
                if (vbtest::matches(all[j], "gpio", {{"line", std::to_string(LAMP_PAIRS[p].lamp2)}, {"value", "1"}}))
                    lit = static_cast<char>('A' + p);
        }
        out += lit;
    }
    return out;
}

TEST(DebugBoard, AnOperatorWalksStepsZeroToNineAndTheSupplyLossHaltsTheUnit) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(walk_to_step9(b));
    b.act("dc off");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "18"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "halt"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {}, kWaitMs));
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    // The prompts of each step, in order: the start, step 0, keys B, D, C,
    // the speaker test of step 4, steps 5 to 8, the end.
    std::vector<std::string> said;
    for (const Entry& e : all)
        if (e.kind() == "prompt")
            said.push_back(e.get("n"));
    const std::vector<std::string> want = {"9", "8", "8", "8", "8", "8", "23", "9", "38", "8",
                                           "8", "8", "8", "8", "18"};
    EXPECT_EQ(said, want);

    // The lamps: nothing of the LED thread before step 4; from it, pairs A,
    // B, C in turn, one pass each.
    const long step4 = find_after(all, "prompt", {{"n", "8"}}, find_after(all, "prompt", {{"n", "8"}},
                                  find_after(all, "prompt", {{"n", "8"}}, find_after(all, "prompt", {{"n", "8"}}))));
    ASSERT_GE(step4, 0);
    const long start = find_after(all, "prompt", {{"n", "9"}});
    const std::string before = lamp_cycle(std::vector<Entry>(all.begin(), all.begin() + step4), start);
    EXPECT_EQ(before.find_first_not_of('-'), std::string::npos) << before;
    const std::string cycle = lamp_cycle(all, step4);
    const size_t first = cycle.find_first_not_of('-');
    ASSERT_NE(first, std::string::npos);
    size_t turns = 0;
    for (size_t i = first + 1; i < cycle.size() && cycle[i] != '-'; ++i, ++turns)
        ASSERT_EQ(cycle[i], 'A' + (cycle[i - 1] - 'A' + 1) % 3) << cycle;
    EXPECT_GE(turns, 30u) << cycle;

    // The countdown: its six numbers after the supply went, then prompt 18
    // and "halt" before the super-capacitor ran out.
    const long dcOff = find_after(all, "action", {{"line", "dc off"}});
    const long p18 = find_after(all, "prompt", {{"n", "18"}});
    const long halt = find_after(all, "shell", {{"cmd", "halt"}});
    const long empty = find_after(all, "supercap", {{"event", "empty"}});
    ASSERT_GE(dcOff, 0);
    EXPECT_LT(dcOff, p18);
    EXPECT_LT(p18, halt);
    EXPECT_GE(all[static_cast<size_t>(p18)].t() - all[static_cast<size_t>(dcOff)].t(),
              6 * kCountdownPassMs - vbtest::stamp_slack_ms(kSpeed));
    EXPECT_LT(all[static_cast<size_t>(halt)].t() - all[static_cast<size_t>(dcOff)].t(), kSupercapHoldMs);
    if (empty >= 0) {
        EXPECT_LT(halt, empty);
    }
    // Lamps, bar and GPS lamp off at the end.
    std::vector<int> lines = {GIO_GPS_LAMP};
    for (const LampPair& p : LAMP_PAIRS)
        lines.insert(lines.end(), {p.lamp1, p.lamp2});
    lines.insert(lines.end(), GIO_SECURITY_BAR.begin(), GIO_SECURITY_BAR.end());
    for (int line : lines) {
        long last = -1;
        for (long i = 0; i < halt; ++i)
            if (vbtest::matches(all[static_cast<size_t>(i)], "gpio", {{"line", std::to_string(line)}}))
                last = i;
        ASSERT_GE(last, 0) << line;
        EXPECT_EQ(all[static_cast<size_t>(last)].get("value"), "0") << "line " << line;
    }

    expect_shown(b, "step4", {{{"KEY1:OK"}, 50, 175},
                              {{"KEY2:OK"}, 50, 205},
                              {{"KEY3:OK"}, 50, 235},
                              {{"LED TEST START ... "}, 50, 265},
                              {{"ACC [FAIL]", "ACC [OK]"}, 50, 145},
                              {{"SUPER CAP CHARGING...", "SUPER CAP CHARGING DONE..."}, 370, 55},
                              {{"+"}, 352, 256}});
    expect_shown(b, "step7", {{{"MIC / SPEAKER OPERATING.."}, 40, 295},
                              {{"GPS CONNECT : OK..."}, 50, 325},
                              {{"SUB VER:1.46"}, 50, 355},
                              {{"SUB VOL: 11.9 V "}, 50, 385}, // 12.6 V less the 0.7 V calibration
                              {{"SUB Temp: 30 C "}, 50, 415},
                              {{"KEY1:OK"}, 50, 175}});
    expect_shown(b, "step9", {{{"X:+012 "}, 370, 95},
                              {{"Y: - 034 "}, 455, 95},
                              {{"Z:+064"}, 540, 95},
                              {{"SUB VER:1.46"}, 50, 355},
                              {{"SUPER CAP CHARGING...", "SUPER CAP CHARGING DONE..."}, 370, 55}});
}

TEST(DebugBoard, APowerKeyPressedBrieflyInStepNineRunsTheCountdownToTheHalt) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(walk_to_step9(b));
    b.act("key POWER tap 300ms");
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "halt"}}, kWaitMs)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    const long press = find_after(all, "action", {{"line", "key POWER tap 300ms"}});
    const long p18 = find_after(all, "prompt", {{"n", "18"}}, press);
    const long halt = find_after(all, "shell", {{"cmd", "halt"}}, press);
    ASSERT_GE(press, 0);
    ASSERT_GE(p18, 0);
    ASSERT_GE(halt, 0);
    EXPECT_LT(p18, halt);
    // Six countdown passes of 600 ms at least: the key was long released.
    EXPECT_GE(all[static_cast<size_t>(halt)].t() - all[static_cast<size_t>(press)].t(),
              6 * kCountdownPassMs + 300 - vbtest::stamp_slack_ms(kSpeed));
}

} // namespace
