// Whole board runs: boots, power changes from outside and inside, the end
// of a run, scenario errors.
#include <gtest/gtest.h>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 30000; // real time: generous for loaded CI machines

TEST(BoardRun, BootsTheControllerAndEndsOnTime) {
    Board b;
    ASSERT_EQ(b.start("", 2, {"--for", "6s"}), 0);
    EXPECT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("proc", {{"name", "dvrctl"}, {"event", "start"}}, kWaitMs));
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> all = b.entries();
    ASSERT_FALSE(all.empty());
    EXPECT_GE(all.back().t(), 0);
    EXPECT_LE(all.back().t(), 6000 + 1000); // the run stops at its length
    long long last = 0;
    for (const Entry& e : all) {
        EXPECT_GE(e.t(), last) << e.line; // board-time order
        last = e.t();
    }
    EXPECT_TRUE(b.entries("error").empty()) << b.entries("error")[0].line;
}

TEST(BoardRun, PowerOffAndOnMakesASecondBoot) {
    Board b;
    ASSERT_EQ(b.start("1s power off\n2s power on\n3s end\n", 10, {"--no-controller"}), 0);
    Entry off, boot2;
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off));
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2));
    EXPECT_GE(off.t(), 1000);
    EXPECT_GE(boot2.t(), 2000);
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
}

TEST(BoardRun, StaysOffUntilTheScenarioPowersOn) {
    Board b;
    ASSERT_EQ(b.start("2s power on\n3s end\n", 10), 0);
    Entry boot;
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs, &boot));
    EXPECT_GE(boot.t(), 2000);
    EXPECT_EQ(b.wait_exit(kWaitMs), 0);
}

// "halt" inside the board: every other board process gets SIGTERM, then
// the unit stops; with nothing left to do the run ends well.
TEST(BoardRun, HaltInsideEndsTheRun) {
    Board b;
    ASSERT_EQ(b.start("1s exec sleep 1000 & sleep 0.5; halt\n", 10, {"--no-controller"}), 0);
    Entry term, halt;
    ASSERT_TRUE(b.wait_for("proc", {{"event", "exit"}, {"signal", "15"}}, kWaitMs, &term));
    ASSERT_TRUE(b.wait_for("power", {{"event", "halt"}}, kWaitMs, &halt));
    EXPECT_LE(term.t(), halt.t());
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    EXPECT_EQ(b.entries("boot").size(), 1u);
}

TEST(BoardRun, RebootInsideStartsANewBoot) {
    Board b;
    ASSERT_EQ(b.start("1s exec reboot -f\n", 10, {"--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("power", {{"event", "reboot"}}, kWaitMs));
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
}

TEST(BoardRun, BadScenarioLinesFailNamingTheLine) {
    struct Case {
        const char* scenario;
        const char* message;
    } cases[] = {
        {"0 dc on\n1s frobnicate now\n", "scenario.txt:2: unknown action 'frobnicate'"},
        {"0 dc on\n\n1s dc maybe\n", "scenario.txt:3: dc maybe: usage: dc on|off"},
        {"1s power sideways\n", "scenario.txt:1: power sideways: usage: power on|off"},
        {"later dc on\n", "line 1: bad time 'later'"},
        {"1s player time 2x\n", "scenario.txt:1: player time 2x: usage: player exit CODE (0..255) | player time DUR"},
        {"1s player time 2h\n", "scenario.txt:1: player time 2h: usage: player exit CODE"},
        {"1s player exit 256\n", "scenario.txt:1: player exit 256: usage: player exit CODE"},
    };
    for (const Case& c : cases) {
        Board b;
        ASSERT_EQ(b.start(c.scenario, 10), 0);
        EXPECT_NE(b.wait_exit(kWaitMs), 0) << c.scenario;
        EXPECT_NE(b.output().find(c.message), std::string::npos) << b.output();
    }
}

// The RTC runs on between runs of the same board; "hwclock" reads and sets
// it through the board.
TEST(BoardRun, TheRtcIsKeptAcrossRuns) {
    Board b;
    ASSERT_EQ(b.start("1s exec hwclock --set --date \"2030-01-02 03:04:05\"\n", 10, {"--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("clock", {{"rtc", "2030-01-02T03:04:05"}}, kWaitMs));
    ASSERT_EQ(b.stop(), 0);
    ASSERT_EQ(b.start("1s exec hwclock -r\n", 10, {"--keep", "--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("tool", {{"name", "hwclock"}, {"code", "0"}}, kWaitMs));
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs));
    ASSERT_EQ(b.stop(), 0);
    EXPECT_NE(b.log("exec").find("2030-01-02 03:0"), std::string::npos) << b.log("exec");
}

} // namespace
