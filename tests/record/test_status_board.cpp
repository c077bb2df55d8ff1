// The status thread, the lamps and the G-sensor in whole controller runs on
// the board: an impact and its event clip, the GPS fix found and lost, the
// card pulled while recording and a start without card, the lamps in
// parking, a dead sensor, and the overlay read back from a snapshot.
// Checked from the trace (order and counts rather than tight times) and
// from the snapshots.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <regex>

#include <string>
#include <vector>

#include "app/cfg_export.h"
#include "app/record/enc_axis.h"
#include "app/record/enc_ui.h"
#include "app/system_conf.h"
#include "gfx/Png.h"
#include "gfx/Screen.h"
#include "gfx/Text.h"
#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;
using vbtest::find_after;
using vbtest::Match;

constexpr int kWaitMs = 90000; // real time: generous for a loaded machine
constexpr double kSpeed = 10;

// Starts the board with a prompt and waits until the unit records.
::testing::AssertionResult run_recording(Board& b, const std::string& scenario, const std::string& mode = "1") {
    if (b.start(scenario, kSpeed, {"--for", "1h", "--interactive"}) != 0)
        return ::testing::AssertionFailure() << "vboard did not start";
    if (!b.wait_for("recorder", {{"event", "open"}, {"mode", mode}}, kWaitMs))
        return ::testing::AssertionFailure() << "no recording in mode " << mode << "\n" << b.output();
    return ::testing::AssertionSuccess();
}

// Waits for `n` more passes of the LED thread: one GPS lamp write each,
// 250 ms of board time.
bool led_passes(Board& b, size_t n) {
    size_t gps = 0;
    for (const Entry& e : b.entries("gpio"))
        gps += e.get("line") == "47";
    return b.wait_count("gpio", {{"line", "47"}}, gps + n, kWaitMs);
}

// The GPS lamp's writes (board ms, value) between two trace positions.
std::vector<std::pair<long long, int>> gps_lamp(const std::vector<Entry>& all, long from, long to) {
    std::vector<std::pair<long long, int>> out;
    for (long i = from + 1; i < to && i < static_cast<long>(all.size()); ++i)
        if (vbtest::matches(all[static_cast<size_t>(i)], "gpio", {{"line", "47"}}))
            out.push_back({all[static_cast<size_t>(i)].t(), static_cast<int>(all[static_cast<size_t>(i)].num("value"))});
    return out;
}

// The default driving threshold on x, from the settings of a new unit.
int driving_threshold() {
    SystemConfig cfg;
    SystemCfgDefaults(&cfg);
    return AxisThresholdsFor(0, cfg.sensitivityDrive).x;
}

// ---- an impact ------------------------------------------------------------------------------------

// A shake whose peak-to-peak equals the threshold does not fire; one above
// it sends the axis trigger, and the event clip that follows brings prompt
// 13, lamp pair C, and prompt 14 when it ends.
TEST(StatusBoard, AnImpactAboveTheThresholdGivesTheEventClipPromptsAndPairC) {
    Board b;
    ASSERT_TRUE(run_recording(b, ""));
    ASSERT_TRUE(led_passes(b, 24)) << "6 s of samples fill the rings"; // 120 events at 10 Hz take 3 s
    const int t = driving_threshold();
    const std::string atThreshold = "shake " + std::to_string(t);
    const std::string above = "shake " + std::to_string(t + 1);
    b.act(atThreshold);
    ASSERT_TRUE(led_passes(b, 8)); // its samples are long read
    b.act(above);
    ASSERT_TRUE(b.wait_for("alarm", {{"event", "7"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "13"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "14"}}, kWaitMs)) << b.log("dvrctl");
    // Pair C stays until the end prompt has played (its flag is cleared
    // after it), then pair A again.
    ASSERT_TRUE(b.wait_for("gpio", {{"line", "46"}, {"value", "1"}}, kWaitMs, nullptr, b.entries().size()));
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    const long quiet = find_after(all, "action", {{"line", atThreshold}});
    const long shake = find_after(all, "action", {{"line", above}});
    const long trigger = find_after(all, "alarm", {{"event", "7"}});
    const long p13 = find_after(all, "prompt", {{"n", "13"}});
    const long cOn = find_after(all, "gpio", {{"line", "44"}, {"value", "1"}}, trigger);
    const long cOn2 = find_after(all, "gpio", {{"line", "34"}, {"value", "1"}}, trigger);
    const long p14 = find_after(all, "prompt", {{"n", "14"}});
    const long aOn = find_after(all, "gpio", {{"line", "46"}, {"value", "1"}}, p14);
    for (long i : {quiet, shake, trigger, p13, cOn, cOn2, p14, aOn})
        ASSERT_GE(i, 0);
    EXPECT_LT(quiet, shake);
    EXPECT_LT(shake, trigger) << "a peak-to-peak of " << t << " does not exceed the threshold " << t;
    EXPECT_LT(trigger, p13);
    EXPECT_LT(p13, p14);
    EXPECT_LT(cOn, p14);
    EXPECT_LT(cOn2, p14);
    // Pair C stays lit through the clip: pair A lights again only after it
    // (driving with the microphone on), pair B not at all.
    EXPECT_EQ(find_after(all, "gpio", {{"line", "46"}, {"value", "1"}}, cOn), aOn);
    EXPECT_EQ(find_after(all, "gpio", {{"line", "45"}, {"value", "1"}}, cOn), -1);
    // The clip lasts 10 s after the last trigger.
    EXPECT_GE(all[static_cast<size_t>(p14)].t() - all[static_cast<size_t>(trigger)].t(), 10000);
}

// ---- the GPS lamp and prompts ------------------------------------------------------------------------

// The receiver reports its state to the system server (gpsfeed's
// SysDrvSetGPSState): data without fix (1) before a fix (2). The status
// thread reads it once a second, and not while a prompt plays, so the lamp
// follows within a few seconds of board time.
constexpr long long kLampFollowsMs = 4000;

// Position of gpsfeed's report of GPS state `state` after `from`.
long gps_report(const std::vector<Entry>& all, int state, long from) {
    const std::string data = std::string("0") + std::to_string(state) + "000000";
    return find_after(all, "sys", {{"cmd", "310"}, {"data", data}}, from);
}

TEST(StatusBoard, AFixFoundAndLostGivesPrompts38And37AndTheGpsLampOnBlinkingOff) {
    Board b;
    ASSERT_TRUE(run_recording(b, "0 gps off\n"));
    ASSERT_TRUE(led_passes(b, 8));
    b.act("gps fix");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "38"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("sys", {{"cmd", "310"}, {"data", "02000000"}}, kWaitMs));
    ASSERT_TRUE(led_passes(b, 24)); // 6 s: steadily on for 2 s at least
    b.act("gps nofix");
    ASSERT_TRUE(b.wait_for("sys", {{"cmd", "310"}, {"data", "01000000"}}, kWaitMs, nullptr, b.entries().size()));
    ASSERT_TRUE(led_passes(b, 28)); // 7 s: blinking for 3 s at least
    b.act("gps off");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "37"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(led_passes(b, 8));
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    auto at = [&all](long i) { return all[static_cast<size_t>(i)].t(); };
    const long fix = find_after(all, "action", {{"line", "gps fix"}});
    const long p38 = find_after(all, "prompt", {{"n", "38"}}, fix);
    const long fixed = gps_report(all, 2, fix);
    const long nofix = find_after(all, "action", {{"line", "gps nofix"}});
    const long noFixReport = gps_report(all, 1, nofix);
    const long off = find_after(all, "action", {{"line", "gps off"}}, nofix);
    const long p37 = find_after(all, "prompt", {{"n", "37"}}, off);
    for (long i : {fix, p38, fixed, nofix, noFixReport, off, p37})
        ASSERT_GE(i, 0);
    EXPECT_EQ(find_after(all, "prompt", {{"n", "38"}}, p38), -1) << "one prompt for the fix";
    EXPECT_EQ(find_after(all, "prompt", {{"n", "37"}}), p37) << "no loss before the fix was lost";
    // Dark before the receiver spoke.
    for (auto [t, v] : gps_lamp(all, -1, fix))
        EXPECT_EQ(v, 0) << "at " << t;
    // Lit steadily with the fix.
    size_t steady = 0;
    for (auto [t, v] : gps_lamp(all, fixed, nofix))
        if (t > at(fixed) + kLampFollowsMs) {
            EXPECT_EQ(v, 1) << "at " << t;
            ++steady;
        }
    EXPECT_GE(steady, 6u);
    // Without fix it blinks at 2 Hz: 250 ms on, 250 ms off.
    std::vector<std::pair<long long, int>> blink;
    for (auto w : gps_lamp(all, noFixReport, off))
        if (w.first > at(noFixReport) + kLampFollowsMs)
            blink.push_back(w);
    ASSERT_GE(blink.size(), 8u) << "no fix reported at " << at(noFixReport) << ", gps off at " << at(off);
    for (size_t i = 1; i < blink.size(); ++i) {
        EXPECT_NE(blink[i].second, blink[i - 1].second) << "at " << blink[i].first;
        EXPECT_GT(blink[i].first, blink[i - 1].first);
    }
    // Only the span's ends bound it: a late stamp shortens one gap and lengthens the next.
    EXPECT_GE(blink.back().first - blink.front().first,
              static_cast<long long>(blink.size() - 1) * 250 - vbtest::stamp_slack_ms(kSpeed));
    // Dark once the loss was told.
    const auto after = gps_lamp(all, p37, static_cast<long>(all.size()));
    ASSERT_FALSE(after.empty());
    for (auto [t, v] : after)
        EXPECT_EQ(v, 0) << "at " << t;
}

// ---- the card -------------------------------------------------------------------------------------------

TEST(StatusBoard, ACardPulledWhileRecordingKillsTheRecorderRemindsAndRestartsWhenBack) {
    Board b;
    ASSERT_TRUE(run_recording(b, ""));
    b.act("sd out");
    ASSERT_TRUE(b.wait_count("prompt", {{"n", "39"}}, 2, kWaitMs)) << b.log("dvrctl");
    b.act("sd in");
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    const long out = find_after(all, "action", {{"line", "sd out"}});
    const long killed = find_after(all, "proc", {{"name", "Kavri_avi_save"}, {"event", "exit"}, {"signal", "9"}}, out);
    const long init = find_after(all, "proc", {{"name", "INIT"}, {"event", "exit"}, {"signal", "9"}}, out);
    const long first = find_after(all, "prompt", {{"n", "39"}}, out);
    const long second = find_after(all, "prompt", {{"n", "39"}}, first);
    const long in = find_after(all, "action", {{"line", "sd in"}});
    const long p17 = find_after(all, "prompt", {{"n", "17"}}, in);
    const long reset = find_after(all, "micom", {{"req", "11"}, {"val", "2"}}, p17);
    const long boot = find_after(all, "boot", {{"n", "2"}});
    for (long i : {out, killed, init, first, second, in, p17, reset, boot})
        ASSERT_GE(i, 0);
    EXPECT_LT(killed, first);
    EXPECT_LT(second, in);
    EXPECT_LT(reset, boot);
    auto at = [&all](long i) { return all[static_cast<size_t>(i)].t(); };
    // 10 s after the kill, then every 100 passes of 100 ms (the prompt's
    // own playing time comes on top).
    EXPECT_GE(at(first) - at(out), 10000);
    EXPECT_GE(at(second) - at(first), 10000);
    EXPECT_GE(at(reset) - at(p17), 5000);
    EXPECT_EQ(find_after(all, "prompt", {{"n", "40"}}, out), -1) << "no reminder of a missing card: it was pulled";
}

TEST(StatusBoard, AStartWithoutCardRemindsEveryTwentyFivePassesAndACardRestartsTheUnit) {
    Board b;
    ASSERT_EQ(b.start("0 sd out\n", kSpeed, {"--for", "1h", "--interactive"}), 0);
    ASSERT_TRUE(b.wait_count("prompt", {{"n", "40"}}, 3, kWaitMs)) << b.log("dvrctl");
    b.act("sd in");
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("recorder", {{"event", "open"}}, kWaitMs)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);

    const std::vector<Entry> all = b.entries();
    std::vector<long long> reminders;
    for (const Entry& e : all)
        if (vbtest::matches(e, "prompt", {{"n", "40"}}))
            reminders.push_back(e.t());
    ASSERT_GE(reminders.size(), 3u);
    for (size_t i = 1; i < reminders.size(); ++i)
        EXPECT_GE(reminders[i] - reminders[i - 1], 25 * 50) << "25 passes of 50 ms at least";
    const long in = find_after(all, "action", {{"line", "sd in"}});
    const long p17 = find_after(all, "prompt", {{"n", "17"}}, in);
    const long reset = find_after(all, "micom", {{"req", "11"}, {"val", "2"}}, p17);
    ASSERT_GE(p17, 0);
    ASSERT_GE(reset, 0);
    EXPECT_EQ(find_after(all, "prompt", {{"n", "39"}}), -1) << "the card was never in: nothing was pulled";
    EXPECT_EQ(find_after(all, "proc", {{"name", "Kavri_avi_save"}, {"event", "exit"}, {"signal", "9"}}), -1);
}

// ---- lamps in parking, and in the live view ------------------------------------------------------------

TEST(StatusBoard, ParkingWithoutEventAlternatesPairsBAndCEvery250ms) {
    Board b;
    ASSERT_TRUE(run_recording(b, "0 acc off\n", "2"));
    const size_t from = b.entries().size();
    ASSERT_TRUE(led_passes(b, 16));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    // The front lamps' writes of each pass (46, 35, 45, 36, 44, 34 in this
    // order): pair B (45, 36) and pair C (44, 34) take turns, both lamps
    // alike, pair A off.
    const std::vector<std::string> order = {"46", "35", "45", "36", "44", "34"};
    std::vector<std::pair<long long, std::vector<int>>> passes;
    for (size_t i = from; i < all.size(); ++i) {
        const Entry& e = all[i];
        if (e.kind() != "gpio")
            continue;
        const std::string line = e.get("line");
        const auto at = std::find(order.begin(), order.end(), line);
        if (at == order.end())
            continue;
        if (at == order.begin())
            passes.push_back({e.t(), {}});
        if (!passes.empty())
            passes.back().second.push_back(static_cast<int>(e.num("value")));
    }
    // The first passes after the recorder opens may still show the start's
    // LED event (pair C blinking: B and C both dark in its off phase); the
    // turns are checked from the first pass that lights B or C.
    size_t first = 0;
    while (first < passes.size() && first < 2 && passes[first].second.size() == 6 &&
           passes[first].second[2] + passes[first].second[4] == 0)
        ++first;
    passes.erase(passes.begin(), passes.begin() + static_cast<long>(first));
    ASSERT_GE(passes.size(), 12u);
    for (size_t i = 0; i < passes.size(); ++i) {
        const std::vector<int>& v = passes[i].second;
        ASSERT_EQ(v.size(), 6u) << "at " << passes[i].first;
        EXPECT_EQ(v[0] + v[1], 0);
        EXPECT_EQ(v[2], v[3]);
        EXPECT_EQ(v[4], v[5]);
        EXPECT_NE(v[2], v[4]) << "at " << passes[i].first;
        if (i > 0) {
            EXPECT_NE(v[2], passes[i - 1].second[2]) << "at " << passes[i].first;
            EXPECT_GT(passes[i].first, passes[i - 1].first);
        }
    }
    // A pass waits 250 ms: only the span's ends bound it, as for the GPS lamp.
    EXPECT_GE(passes.back().first - passes.front().first,
              static_cast<long long>(passes.size() - 1) * 250 - vbtest::stamp_slack_ms(kSpeed));
}

// The live view says a repeating pattern once instead of four lines a
// second: in parking, B and C taking turns under the security bar's sweep
// (8 steps). A pass of the LED thread is its 250 ms wait plus its work, a
// little more on a loaded machine.
TEST(StatusBoard, TheLiveViewSaysTheLampCycleOnce) {
    Board b;
    ASSERT_TRUE(run_recording(b, "0 acc off\n", "2"));
    const std::regex cycle("lamps: the last 8 pictures repeat, one every (2[5-9]0|3[0-4]0) ms \\(a cycle of [^)]*\\); "
                           "quiet until they change");
    for (int i = 0; i < 40 && !std::regex_search(b.output(), cycle); ++i)
        ASSERT_TRUE(led_passes(b, 8));
    EXPECT_EQ(b.stop(), 0);
    EXPECT_TRUE(std::regex_search(b.output(), cycle)) << b.output();
}

// ---- the G-sensor's start check ------------------------------------------------------------------------

// Zeros from the first reading on: the first iteration disarms the check,
// and no restart follows however long the zeros last.
TEST(StatusBoard, ADeadSensorFromTheStartRestartsNothing) {
    Board b;
    ASSERT_TRUE(run_recording(b, "0 gsensor dead\n0 gsensor 20\n"));
    ASSERT_TRUE(led_passes(b, 60)); // 15 s: 1200 empty readings
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    EXPECT_EQ(find_after(all, "shell", {{"cmd", "reboot"}}), -1);
    EXPECT_EQ(find_after(all, "boot", {{"n", "2"}}), -1);
}

// ---- the overlay in a snapshot ---------------------------------------------------------------------------

struct Decoded {
    Png_Handle png;
    explicit Decoded(const std::string& path) : png(Png_create(path.c_str())) {}
    ~Decoded() { Png_delete(png); }
};

// The glyph boxes `text` covers at (x, y), and its rendering there: drawn
// as the overlay draws it (background 0) on a cleared RGB565 buffer.
struct Expected {
    std::vector<uint16_t> px;      // the rendering
    std::vector<uint8_t> inBox;    // 1 inside a glyph box
};
Expected render(Font_Handle font, const char* text, int x, int y) {
    Expected e;
    Buffer_Handle b = BufferGfx_create(720, 480, ColorSpace_RGB565);
    Screen_clear(b, 0, 0, 720, 480);
    Text_hide(font, text, UI_TEXT_SIZE, x, y, b, 0xffff);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(Buffer_getUserPtr(b));
    e.inBox.resize(720 * 480);
    for (size_t i = 0; i < e.inBox.size(); ++i)
        e.inBox[i] = p[i] == 0xffff;
    Screen_clear(b, 0, 0, 720, 480);
    Text_showFillBg(font, text, UI_TEXT_SIZE, x, y, b, 0);
    e.px.assign(p, p + 720 * 480);
    Buffer_delete(b);
    return e;
}

// Pixels where the other items draw: their texts and erase templates as
// the overlay draws them, boxes and the fill's extra columns included. The
// Part's positions let neighbours touch (" 1080P " runs into "/ 30 fps"),
// and the item drawn later wins there.
std::vector<uint8_t> others_of(Font_Handle font, int id, const std::vector<std::vector<std::string>>& candidates) {
    Buffer_Handle b = BufferGfx_create(720, 480, ColorSpace_RGB565);
    Screen_clear(b, 0, 0, 720, 480);
    for (int j = 0; j < UI_ITEM_COUNT; ++j) {
        if (j == id)
            continue;
        const UiItem& item = gUiItems[static_cast<size_t>(j)];
        // Background 0xffff: every pixel the fill touches becomes non-zero.
        Text_showFillBg(font, candidates[static_cast<size_t>(j)].front().c_str(), UI_TEXT_SIZE, item.x, item.y, b, 0xffff);
        if (item.erase != nullptr)
            Text_showFillBg(font, item.erase, UI_TEXT_SIZE, item.x, item.y, b, 0xffff);
    }
    const uint16_t* p = reinterpret_cast<const uint16_t*>(Buffer_getUserPtr(b));
    std::vector<uint8_t> mask(720 * 480);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = p[i] != 0;
    Buffer_delete(b);
    return mask;
}

// Whether the snapshot shows `text` at (x, y): every pixel of its glyph
// boxes outside `others` as rendered (the board widens RGB565 by repeating
// the top bits), some of them inked.
bool shows(const Png_Object* snap, Font_Handle font, const char* text, int x, int y,
           const std::vector<uint8_t>& others) {
    const Expected e = render(font, text, x, y);
    size_t inked = 0;
    for (size_t i = 0; i < e.px.size(); ++i) {
        if (!e.inBox[i] || others[i])
            continue;
        const uint16_t v = e.px[i];
        const unsigned r = v >> 11, g = (v >> 5) & 0x3f, bl = v & 0x1f;
        if (snap->red[i] != ((r << 3) | (r >> 2)) || snap->green[i] != ((g << 2) | (g >> 4)) ||
            snap->blue[i] != ((bl << 3) | (bl >> 2)))
            return false;
        inked += v != 0;
    }
    return inked > 0;
}

// Starts recording with the accelerations standing at (12, -34, 64) and
// takes three snapshots of the overlay, a pass apart, once the status line
// has been drawn. `then` runs on the board first (a key, say).
void snapshot_overlay(Board& b, const std::function<void()>& then) {
    // No background samples: the accelerations stand at the values sent.
    ASSERT_TRUE(run_recording(b, "0 gsensor 0\n0 volt 13.0\n"));
    b.act("axis 12 -34 64");
    ASSERT_NO_FATAL_FAILURE(then());
    ASSERT_TRUE(led_passes(b, 12)); // 3 s: the status line has been drawn
    for (const char* name : {"overlay-1", "overlay-2", "overlay-3"}) {
        b.act(std::string("snapshot ") + name);
        ASSERT_TRUE(b.wait_for("osd", {}, kWaitMs, nullptr, b.entries().size() - 1));
        ASSERT_TRUE(led_passes(b, 1));
    }
}

// The texts each item may show after snapshot_overlay: one for most; for
// date and time every candidate around the host's present day (the board's
// clock started from it and runs faster). `sound` < 0: the default.
std::vector<std::vector<std::string>> overlay_candidates(int sound) {
    SystemConfig cfg;
    SystemCfgDefaults(&cfg);
    UiValues v{};
    v.x = 12;
    v.y = -34;
    v.z = 64;
    v.mode = 1;
    v.resolution = cfg.resolution;
    v.frameRate = cfg.frameRate;
    v.sound = sound < 0 ? cfg.sound : sound;
    v.volts = 12; // 13.0 V less the calibration of 0.7 V
    v.tenths = 3;
    const std::string version = std::string("v") + SYSTEM_VERSION_TEXT;
    v.version = version.c_str();

    std::vector<std::vector<std::string>> candidates(UI_ITEM_COUNT);
    for (int id = 0; id < UI_ITEM_COUNT; ++id) {
        char text[UI_TEXT_MAX];
        gUiItems[id].text(v, text, sizeof text);
        candidates[id].push_back(text);
    }
    candidates[UI_DATE].clear();
    candidates[UI_TIME].clear();
    const time_t now = time(nullptr);
    for (int d = -1; d <= 2; ++d) {
        const time_t t = now + d * 86400;
        struct tm tm;
        gmtime_r(&t, &tm);
        char text[UI_TEXT_MAX];
        snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        candidates[UI_DATE].push_back(text);
    }
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m) {
            char text[8];
            snprintf(text, sizeof text, "%02d:%02d", h, m);
            candidates[UI_TIME].push_back(text);
        }
    return candidates;
}

TEST(StatusBoard, TheOverlayInASnapshotShowsItsFieldsWhereTheyBelong) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(snapshot_overlay(b, [] {}));
    b.act("snapshot overlay-tv tv");
    ASSERT_TRUE(led_passes(b, 2));
    EXPECT_EQ(b.stop(), 0);

    Font_Handle font = Font_create(DVR_SHARE_DIR "/fonts/decker.ttf");
    ASSERT_NE(font, nullptr);
    const std::vector<std::vector<std::string>> candidates = overlay_candidates(-1);

    std::vector<Decoded*> snaps;
    for (const char* name : {"overlay-1", "overlay-2", "overlay-3"}) {
        snaps.push_back(new Decoded(b.root() + "/snapshots/" + name + ".png"));
        ASSERT_NE(snaps.back()->png, nullptr) << name;
    }
    // A snapshot may fall in the middle of a pass (an item erased, not yet
    // drawn again): each item must show in one of the three.
    for (int id = 0; id < UI_ITEM_COUNT; ++id) {
        const UiItem& item = gUiItems[id];
        const std::vector<uint8_t> others = others_of(font, id, candidates);
        bool found = false;
        for (const Decoded* s : snaps)
            for (const std::string& text : candidates[id])
                found = found || shows(s->png, font, text.c_str(), item.x, item.y, others);
        EXPECT_TRUE(found) << item.name << " (" << candidates[id].front() << ") at " << item.x << ", " << item.y;
    }
    // And not elsewhere: the voltage is not where the version is.
    EXPECT_FALSE(shows(snaps[0]->png, font, candidates[UI_VOLTAGE][0].c_str(), gUiItems[UI_VERSION].x,
                       gUiItems[UI_VERSION].y, others_of(font, UI_VERSION, candidates)));
    for (Decoded* s : snaps)
        delete s;
    // The tv picture: the neutral frame where the OSD is black.
    Decoded tv(b.root() + "/snapshots/overlay-tv.png");
    ASSERT_NE(tv.png, nullptr);
    EXPECT_EQ(tv.png->red[0], 0x50);
    EXPECT_EQ(tv.png->green[719], 0x50);
    Font_delete(font);
}


// C short turns the microphone off: the status line says so.
TEST(StatusBoard, TheOverlaySaysMicOffAfterCShort) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(snapshot_overlay(b, [&b] {
        const size_t before = b.entries().size();
        b.act("key C tap 400ms");
        ASSERT_TRUE(b.wait_for("prompt", {{"n", "25"}}, kWaitMs, nullptr, before)) << b.log("dvrctl");
    }));
    EXPECT_EQ(b.stop(), 0);

    Font_Handle font = Font_create(DVR_SHARE_DIR "/fonts/decker.ttf");
    ASSERT_NE(font, nullptr);
    const std::vector<uint8_t> others = others_of(font, UI_MIC, overlay_candidates(0));
    const UiItem& mic = gUiItems[UI_MIC];
    bool off = false, on = false;
    for (const char* name : {"overlay-1", "overlay-2", "overlay-3"}) {
        Decoded s(b.root() + "/snapshots/" + name + ".png");
        ASSERT_NE(s.png, nullptr) << name;
        off = off || shows(s.png, font, " / MIC OFF ", mic.x, mic.y, others);
        on = on || shows(s.png, font, " / MIC ON  ", mic.x, mic.y, others);
    }
    EXPECT_TRUE(off);
    EXPECT_FALSE(on);
    Font_delete(font);
}

} // namespace
