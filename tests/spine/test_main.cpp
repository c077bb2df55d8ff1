#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "gio_dir.h"

TEST(Main, VideoModeTextsMapToStandards) {
    struct {
        const char* text;
        int want;
    } cases[] = {{"NTSC", 5}, {"PAL", 6}, {"480P", 7}, {"576P", 8}, {"720P", 9},
                 {"1080I", 12}, {"1080P", 14}, {"", 5}, {"SECAM", 5}, {"ntsc", 5}};
    for (auto& c : cases) EXPECT_EQ(videoStdFromMode(c.text), c.want) << c.text;
}

// The lamp lines written by `ticks` ticks of a pattern, as the line files
// read after each tick: "46 35 45 36 44 34" levels.
static std::vector<std::string> run_pattern(int mode, int ticks) {
    GioDir g;
    const int lines[] = {46, 35, 45, 36, 44, 34};
    for (int l : lines) g.set(l, "-");
    std::vector<std::string> seen;
    int t = 0;
    for (int n = 0; n < ticks; ++n) {
        FWUpgradePatternTick(mode, n, t);
        std::string s;
        for (int l : lines) s += g.get(l);
        seen.push_back(s);
    }
    return seen;
}

// Lines in the order 46 35 45 36 44 34 (pairs A, B, C).
TEST(Main, PatternModesWriteTheirLineSequences) {
    // mode 0: pair C lamp 1 on, lamp 2 toggles every tick
    EXPECT_EQ(run_pattern(0, 3), (std::vector<std::string>{"000011", "000010", "000011"}));
    // mode 1: pair B toggles on even ticks
    EXPECT_EQ(run_pattern(1, 4), (std::vector<std::string>{"001100", "001100", "000000", "000000"}));
    // mode 2: pair C toggles every fifth tick
    auto m2 = run_pattern(2, 11);
    EXPECT_EQ(m2[0], "000011");
    EXPECT_EQ(m2[4], "000011");
    EXPECT_EQ(m2[5], "000000");
    EXPECT_EQ(m2[10], "000011");
    // mode 3: pair B toggles every fifth tick
    auto m3 = run_pattern(3, 6);
    EXPECT_EQ(m3[0], "001100");
    EXPECT_EQ(m3[5], "000000");
    // mode 4: everything together
    auto m4 = run_pattern(4, 6);
    EXPECT_EQ(m4[0], "111111");
    EXPECT_EQ(m4[5], "000000");
    // mode 5: lamp 1's channels, then lamp 2's
    auto m5 = run_pattern(5, 6);
    EXPECT_EQ(m5[0], "101010");
    EXPECT_EQ(m5[5], "010101");
    // other modes write nothing
    EXPECT_EQ(run_pattern(9, 2), (std::vector<std::string>{"------", "------"}));
}

TEST(Main, PatternThreadStopsOnItsFlagAndRefusesNull) {
    EXPECT_EQ(FWUpgradeThrFxn(nullptr), -1);
    GioDir g;
    PatternArg arg;
    arg.mode = 0;
    arg.stop = 1;
    EXPECT_EQ(FWUpgradeThrFxn(&arg), 0);
    EXPECT_EQ(g.get(44), "<none>") << "a stopped pattern must not tick";
}

TEST(Main, DispatcherWaitsOnNumbersWithoutAScreen) {
    const int idle[] = {SCREEN_NONE, SCREEN_EMPTY, 16, -3};
    for (int n : idle) {
        g_env.screen = n;
        int quit = 0;
        EXPECT_EQ(showDemoInterface(&g_env, &quit), 0);
        EXPECT_EQ(g_env.screen, n);
    }
}

TEST(Main, SignalHandlerSetsTheRepairAndRecorderFlags) {
    g_sdrepair_mode = 0;
    g_avi_stop = 0;
    testing::internal::CaptureStdout();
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
    g_sdrepair_mode = 0;
    g_avi_stop = 0;
}
