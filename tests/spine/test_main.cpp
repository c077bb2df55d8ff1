/*
 * Unit tests for the controller's main module: video mode texts to standard numbers, lamp pattern
 * ticks and the pattern thread, the screen dispatcher on numbers with no screen, and the
 * SIGUSR1/SIGUSR2 handler flags. Lamp tests run inside a GioDir, so each lamp line is a file
 * holding the last level written, and lines are preset to "-" to tell untouched lines from written
 * ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "devices/lamps.h"
#include "gio_dir.h"

TEST(Main, VideoModeTextsMapToStandards) {
    struct {
        const char* text;
        int want;
    } cases[] = {{"NTSC", 5}, {"PAL", 6}, {"480P", 7}, {"576P", 8}, {"720P", 9},
                 {"1080I", 12}, {"1080P", 14}, {"", 5}, {"SECAM", 5}, {"ntsc", 5}};
    // An empty, unknown or lower-case text gives the same number as NTSC, so matching is exact and
    // falls back to that standard.
    for (auto& c : cases) EXPECT_EQ(videoStdFromMode(c.text), c.want) << c.text;
}

namespace {

// The levels of a pair after a tick: lamp 1 then lamp 2, "-" while never
// written.
std::string pair_levels(const GioDir& g, LampPair p) {
    std::string s = g.get(p.lamp1) + g.get(p.lamp2);
    return s;
}

struct PairsShown {
    const char* a;
    const char* b;
    const char* c;
};

void expect_pairs(const GioDir& g, const PairsShown& want, const std::string& where) {
    EXPECT_EQ(pair_levels(g, LAMP_PAIR_A), want.a) << where << ", pair A";
    EXPECT_EQ(pair_levels(g, LAMP_PAIR_B), want.b) << where << ", pair B";
    EXPECT_EQ(pair_levels(g, LAMP_PAIR_C), want.c) << where << ", pair C";
}

} // namespace

// Each pattern alternates between two pictures of the three pairs, changing
// every `ticks` ticks of 100 ms and starting with the first.
TEST(Main, PatternModesShowTheirPairs) {
    const struct {
        int mode;
        const char* meaning;
        int ticks;
        PairsShown first, second;
    } cases[] = {
        {PATTERN_UPGRADE, "C lamp 1 lit, C lamp 2 blinks fast", 1, {"00", "00", "11"}, {"00", "00", "10"}},
        {PATTERN_FORMAT, "B blinks every 200 ms", 2, {"00", "11", "00"}, {"00", "00", "00"}},
        {PATTERN_CARD_FAILED, "C blinks every 500 ms", 5, {"00", "00", "11"}, {"00", "00", "00"}},
        {PATTERN_MENU, "B blinks every 500 ms", 5, {"00", "11", "00"}, {"00", "00", "00"}},
        {PATTERN_ALL, "everything blinks every 500 ms", 5, {"11", "11", "11"}, {"00", "00", "00"}},
        {PATTERN_QUALITY, "lamp 1 and lamp 2 in turn", 5, {"10", "10", "10"}, {"01", "01", "01"}},
    };
    for (const auto& c : cases) {
        GioDir g;
        for (LampPair p : LAMP_PAIRS) {
            g.set(p.lamp1, "-");
            g.set(p.lamp2, "-");
        }
        int t = 0;
        for (int n = 0; n < 4 * c.ticks; ++n) {
            FWUpgradePatternTick(c.mode, n, t);
            // With ticks 2, ticks 0 and 1 expect the first picture, 2 and 3 the second, then both
            // again, so the loop covers two full cycles.
            const bool first = (n / c.ticks) % 2 == 0;
            expect_pairs(g, first ? c.first : c.second, std::string(c.meaning) + ", tick " + std::to_string(n));
        }
    }
}

TEST(Main, UnknownPatternModesWriteNothing) {
    // Each of these modes is expected to match no pattern, so every preset "-" must stay.
    for (int mode : {-1, static_cast<int>(PATTERN_MODE_COUNT), 9}) {
        GioDir g;
        for (LampPair p : LAMP_PAIRS) {
            g.set(p.lamp1, "-");
            g.set(p.lamp2, "-");
        }
        int t = 0;
        for (int n = 0; n < 10; ++n) FWUpgradePatternTick(mode, n, t);
        expect_pairs(g, {"--", "--", "--"}, "mode " + std::to_string(mode));
    }
}

TEST(Main, PatternThreadStopsOnItsFlagAndRefusesNull) {
    EXPECT_EQ(FWUpgradeThrFxn(nullptr), -1);
    GioDir g;
    PatternArg arg;
    arg.mode = PATTERN_UPGRADE;
    arg.stop = 1;
    EXPECT_EQ(FWUpgradeThrFxn(&arg), 0);
    EXPECT_EQ(g.get(LAMP_PAIR_C.lamp1), "<none>") << "a stopped pattern must not tick";
}

TEST(Main, DispatcherWaitsOnNumbersWithoutAScreen) {
    const int idle[] = {SCREEN_NONE, SCREEN_EMPTY, 16, -3};
    for (int n : idle) {
        g_env.screen = n;
        int quit = 0;
        EXPECT_EQ(showDemoInterface(&g_env, &quit), 0);
        // The number is left as it was, so nothing switched screens.
        EXPECT_EQ(g_env.screen, n);
    }
}

TEST(Main, SignalHandlerSetsTheRepairAndRecorderFlags) {
    g_sdrepair_mode = 0;
    g_avi_stop = 0;
    testing::internal::CaptureStdout();
    // Two SIGUSR1 in a row leave the mode at 1; every call prints its line, including the one that
    // finds a repair at 2, giving three SIGUSR1 lines.
    signalHandler(SIGUSR1, nullptr, nullptr);
    signalHandler(SIGUSR1, nullptr, nullptr);
    EXPECT_EQ(g_sdrepair_mode, 1);
    g_sdrepair_mode = 2; // a repair in progress is not restarted
    signalHandler(SIGUSR1, nullptr, nullptr);
    EXPECT_EQ(g_sdrepair_mode, 2);
    signalHandler(SIGUSR2, nullptr, nullptr);
    EXPECT_EQ(g_avi_stop, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SIGUSR1 SD Repair \nSIGUSR1 SD Repair \nSIGUSR1 SD Repair \nSIG_AVI_STOP AVI Stopr\n");
    // Globals are reset so later tests start from zero.
    g_sdrepair_mode = 0;
    g_avi_stop = 0;
}

// One start and one stop of the pattern thread: the stop waits for the
// thread, so nothing writes the lamps after it; a second stop does nothing.
TEST(Main, LampPatternStartsAndStopsItsThread) {
    GioDir g;
    for (LampPair p : LAMP_PAIRS) g.set(p.lamp1, "-");
    LampPattern pattern;
    LampPattern_start(&pattern, PATTERN_UPGRADE);
    ASSERT_EQ(pattern.running, 1);
    // Polls up to 5000 times 1 ms for the running thread to drive pair C lamp 1 high.
    for (int i = 0; i < 5000 && g.get(LAMP_PAIR_C.lamp1) != "1"; ++i) usleep(1000);
    EXPECT_EQ(g.get(LAMP_PAIR_C.lamp1), "1") << "the pattern did not tick";
    LampPattern_stop(&pattern);
    EXPECT_EQ(pattern.running, 0);
    g.set(LAMP_PAIR_C.lamp1, "-");
    // A second stop on a stopped pattern must return without touching the lamps.
    LampPattern_stop(&pattern);
    usleep(150000); // longer than a tick: a thread still running would write
    EXPECT_EQ(g.get(LAMP_PAIR_C.lamp1), "-");
}
