// The controller's start-up, lamp patterns, signal handling and waits in
// whole board runs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 60000; // real time: generous for loaded machines

// The `gpio` entries of one line, in trace order.
std::vector<Entry> writes(Board& b, int line) {
    std::vector<Entry> out;
    for (const Entry& e : b.entries("gpio"))
        if (e.num("line") == line) out.push_back(e);
    return out;
}

TEST(SpineBoard, BootShowsTheStartUpLampsWithoutErrors) {
    Board b;
    ASSERT_EQ(b.start("", 5, {"--for", "5s"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    ASSERT_TRUE(b.wait_for("proc", {{"name", "dvrctl"}, {"event", "start"}}, kWaitMs));
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    // The first write of each lamp line is the start-up pattern: pair B lit.
    const struct {
        int line, value;
    } lamps[] = {{46, 0}, {35, 0}, {45, 1}, {36, 1}, {44, 0}, {34, 0}};
    for (auto& l : lamps) {
        std::vector<Entry> w = writes(b, l.line);
        ASSERT_FALSE(w.empty()) << "line " << l.line << " never written";
        EXPECT_EQ(w[0].num("value"), l.value) << "line " << l.line;
    }
    std::vector<Entry> errors = b.entries("error");
    EXPECT_TRUE(errors.empty()) << errors[0].line;
}

// The settings path: pair B blinks (mode 3) every 500 ms of board time
// while the settings screen runs; leaving it (key D held) stops the
// blinking and runs the start-up screen, which starts the system server.
TEST(SpineBoard, MenuRequestBlinksPairBUntilSettingsLeave) {
    Board b;
    ASSERT_EQ(b.start("0 menu on\n7s key D hold 1500ms\n12s end\n", 5), 0);
    Entry server;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs, &server)) << b.output();
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> w45 = writes(b, 45), w36 = writes(b, 36);
    std::vector<Entry> blink;
    for (const Entry& e : w45)
        if (e.t() < 8000) blink.push_back(e);
    ASSERT_GE(blink.size(), 8u) << "pair B did not blink";
    // Skip the start-up lamps; from the pattern on, each write toggles and
    // comes about 500 ms after the one before.
    size_t first = blink.size() - 8;
    for (size_t i = first + 1; i < blink.size(); ++i) {
        EXPECT_NE(blink[i].num("value"), blink[i - 1].num("value")) << blink[i].line;
        EXPECT_NEAR(blink[i].t() - blink[i - 1].t(), 500, 150) << blink[i].line;
    }
    EXPECT_EQ(w36.size() >= blink.size(), true) << "36 must follow 45";
    // After the settings screen left, no more blinking: the last pattern
    // write comes before the system server started.
    for (const Entry& e : w45) {
        if (e.t() > server.t() + 600) {
            ADD_FAILURE() << "pair B still changing after record mode began: " << e.line;
            break;
        }
    }
}

// The quality-check marker without a menu request: the factory test is
// entered without the start-up screen (no server, no mixer, no GPS
// program), and lamp 1 and lamp 2 light in turn every 500 ms for good.
TEST(SpineBoard, QualityCheckAlternatesTheLampsWithoutTheStartUpScreen) {
    Board b;
    ASSERT_EQ(b.start("0 end\n", 5), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    mkdir((b.root() + "/sd/setting").c_str(), 0755);
    FILE* marker = fopen((b.root() + "/sd/setting/setdebug.dat").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    fclose(marker);
    ASSERT_EQ(b.start("12s end\n", 5, {"--keep"}), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    EXPECT_TRUE(b.entries("error").empty()) << b.entries("error")[0].line;
    for (const Entry& e : b.entries("proc"))
        EXPECT_NE(e.get("name"), "system_server") << e.line;
    for (const Entry& e : b.entries("shell")) {
        EXPECT_NE(e.get("cmd"), "amixer set 'PGA' 2");
        EXPECT_EQ(e.get("cmd").find("/opt/nvcx/gps"), std::string::npos) << e.line;
    }
    // From the pattern on, 46, 45, 44 show t and 34, 35, 36 its inverse.
    std::vector<Entry> w46 = writes(b, 46), w34 = writes(b, 34);
    ASSERT_GE(w46.size(), 10u) << "the lamps did not alternate";
    const size_t last = w46.size() - 1;
    for (size_t i = last - 6; i <= last; ++i) {
        EXPECT_NE(w46[i].num("value"), w46[i - 1].num("value")) << w46[i].line;
        EXPECT_NEAR(w46[i].t() - w46[i - 1].t(), 500, 150) << w46[i].line;
    }
    // Lamp 2 of the same tick (the one before the last, which the end of
    // the run may have cut short) shows the other level.
    const Entry& tick = w46[last - 1];
    size_t j = 0;
    while (j < w34.size() && w34[j].t() < tick.t()) ++j;
    ASSERT_LT(j, w34.size());
    EXPECT_NE(w34[j].num("value"), tick.num("value")) << w34[j].line;
    EXPECT_GT(w46.back().t(), 11000) << "the pattern stopped";
}

// SIGTERM (what "halt" sends every process) makes the controller unmount
// the card, wait 3 s and ask the MICOM for a power reset.
TEST(SpineBoard, SigtermUnmountsAndAsksForAPowerReset) {
    Board b;
    ASSERT_EQ(b.start("3s exec pkill -TERM -x dvrctl\n15s end\n", 5), 0);
    Entry umount, reset;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "umount -f /mnt/mmc"}}, kWaitMs, &umount)) << b.output();
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "2"}}, kWaitMs, &reset)) << b.output();
    EXPECT_GE(reset.t() - umount.t(), 2900);
    EXPECT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs)) << "the reset did not restart the unit";
    b.stop();
}

// The probe runs alone (no controller) beside the stand-ins.
class SpineProbe : public ::testing::Test {
protected:
    Board b;
    // Starts the board with the system server after `delay_ms` and the
    // probe with `args` at 1 s.
    void run(const std::string& args, int delay_ms, const std::string& until) {
        const std::string scenario = "0 server delay " + std::to_string(delay_ms) +
                                     "\n500ms exec /opt/nvcx/system_server\n1s exec /board/bin/spine_probe " + args +
                                     "\n" + until + " end\n";
        ASSERT_EQ(b.start(scenario, 10, {"--no-controller"}), 0);
    }
};

TEST_F(SpineProbe, SystemReadyReturnsOnceTheServerIsUp) {
    run("ready", 1000, "20s");
    Entry ready;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "ready 0"}}, kWaitMs, &ready)) << b.output();
    EXPECT_LT(ready.t(), 10000); // well before the 20 s of the blinking and resets
    EXPECT_TRUE(writes(b, 46).empty()) << "lamps touched while the server came up in time";
    b.stop();
}

TEST_F(SpineProbe, SystemReadyBlinksPairAAfter5sAndAsksForResetsAfter20s) {
    run("ready", 600000, "40s");
    Entry reset;
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "2"}}, kWaitMs, &reset)) << b.output();
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "6"}}, kWaitMs)) << b.output();
    b.stop();
    std::vector<Entry> w46 = writes(b, 46);
    ASSERT_GE(w46.size(), 4u);
    // The 20th failed poll comes 19 waits of 250 ms after the first.
    EXPECT_GE(w46[0].t(), 1000 + 19 * 250) << "blinking began before the 20th poll";
    EXPECT_LT(w46[0].t(), 1000 + 19 * 250 + 1500);
    EXPECT_NE(w46[0].num("value"), w46[1].num("value"));
    EXPECT_GE(reset.t(), 1000 + 20000) << "reset asked before 20 s";
}

TEST_F(SpineProbe, AvWaitDeletesTheStopMarker) {
    run("av 0", 500, "30s");
    Entry done;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "av result 0 marker 0"}}, kWaitMs, &done))
        << b.output();
    b.stop();
}

TEST_F(SpineProbe, AvWaitKillsTheServerAfter30Polls) {
    run("av 1", 500, "60s"); // recording stays stopped: state 1 never comes
    Entry done, killed;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "av result -1 marker 1"}}, kWaitMs, &done))
        << b.output();
    ASSERT_TRUE(b.wait_for("proc", {{"name", "av_server.out"}, {"event", "exit"}, {"signal", "9"}}, kWaitMs, &killed))
        << b.output();
    EXPECT_GE(done.t(), 1000 + 30000);
    b.stop();
}

TEST_F(SpineProbe, LookupFindsABoardProcessByName) {
    run("lookup av_server.out", 500, "10s");
    Entry start, found;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "av_server.out"}, {"event", "start"}}, kWaitMs, &start));
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}}, kWaitMs, &found)) << b.output();
    EXPECT_EQ(found.get("msg"), "lookup " + start.get("pid"));
    b.stop();
}

} // namespace
