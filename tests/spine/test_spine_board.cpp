// The controller's start-up, lamp patterns, signal handling and waits in
// whole board runs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "devices/lamps.h"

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

constexpr double kSpeed = 5;
// The pattern thread's slow blink: five ticks of 100 ms.
constexpr long long kSlowBlinkMs = 500;
constexpr int kSlowBlinkTicks = 5;

TEST(SpineBoard, BootShowsTheStartUpLampsWithoutErrors) {
    Board b;
    ASSERT_EQ(b.start("", kSpeed, {"--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    ASSERT_TRUE(b.wait_for("proc", {{"name", "dvrctl"}, {"event", "start"}}, kWaitMs));
    // The last line of the start-up picture, then the configuration's first
    // step: the picture is complete.
    ASSERT_TRUE(b.wait_for("gpio", {{"line", std::to_string(LAMP_PAIR_C.lamp2)}}, kWaitMs)) << b.output();
    ASSERT_TRUE(b.wait_for("shell", {}, kWaitMs)) << b.output();
    b.stop();
    // The first write of each lamp line is the start-up picture: pair B lit.
    for (LampPair p : LAMP_PAIRS) {
        const int lit = p.lamp1 == LAMP_PAIR_B.lamp1 ? 1 : 0;
        for (int line : {p.lamp1, p.lamp2}) {
            std::vector<Entry> w = writes(b, line);
            ASSERT_FALSE(w.empty()) << "line " << line << " never written";
            EXPECT_EQ(w[0].num("value"), lit) << "line " << line;
        }
    }
    std::vector<Entry> errors = b.entries("error");
    EXPECT_TRUE(errors.empty()) << errors[0].line;
}

// Consecutive writes of a blinking line alternate, and n of them span n - 1
// blink periods of `ticks` pattern ticks: less only by a late time stamp,
// more only by what a loaded machine adds to the pattern's sleeps.
void expect_blinking(const std::vector<Entry>& w, long long periodMs, int ticks) {
    ASSERT_GE(w.size(), 2u);
    for (size_t i = 1; i < w.size(); ++i)
        EXPECT_NE(w[i].num("value"), w[i - 1].num("value")) << w[i].line;
    const int n = static_cast<int>(w.size()) - 1;
    const long long span = w.back().t() - w.front().t();
    EXPECT_GE(span, n * periodMs - vbtest::stamp_slack_ms(kSpeed)) << w.front().line << " to " << w.back().line;
    EXPECT_LE(span, n * periodMs + vbtest::load_slack_ms(kSpeed, n * ticks)) << w.front().line << " to " << w.back().line;
}

// The settings path: pair B blinks (the menu pattern) every 500 ms of
// board time while the settings screen runs; leaving it (key D held) stops
// the blinking and runs the start-up screen, which starts the system server.
TEST(SpineBoard, MenuRequestBlinksPairBUntilSettingsLeave) {
    Board b;
    ASSERT_EQ(b.start("0 menu on\n", kSpeed, {"--interactive", "--for", "1h"}), 0);
    // The start-up picture, then eight blinks.
    const std::vector<vbtest::Match> b1 = {{"line", std::to_string(LAMP_PAIR_B.lamp1)}};
    size_t blinking = 0;
    ASSERT_TRUE(b.wait_count("gpio", b1, 2, kWaitMs, 0, &blinking)) << b.output();
    ASSERT_TRUE(b.wait_count("gpio", b1, 9, kWaitMs)) << b.output();
    // The settings screen takes keys once it serves the watchdog from its
    // key loop (it draws first, which a sanitizer build makes slow).
    ASSERT_TRUE(b.wait_for("micom", {{"req", "10"}}, kWaitMs, nullptr, blinking)) << b.output();
    ASSERT_EQ(b.act("key D hold 1500ms"), 0);
    Entry server;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs, &server)) << b.output();
    b.stop();
    std::vector<Entry> blink;
    for (const Entry& e : writes(b, LAMP_PAIR_B.lamp1))
        if (e.t() < server.t()) blink.push_back(e);
    ASSERT_GE(blink.size(), 9u) << "pair B did not blink";
    blink.erase(blink.begin()); // the start-up picture
    expect_blinking(blink, kSlowBlinkMs, kSlowBlinkTicks);
    EXPECT_GE(writes(b, LAMP_PAIR_B.lamp2).size(), blink.size()) << "lamp 2 must follow lamp 1";
    // Record mode began: the stop waited for the pattern thread, so no
    // blink comes after the system server started.
    for (const Entry& e : writes(b, LAMP_PAIR_B.lamp1)) {
        if (e.t() > server.t()) {
            ADD_FAILURE() << "pair B still changing after record mode began: " << e.line;
            break;
        }
    }
}

// The quality-check marker without a menu request: the factory test is
// entered without the start-up screen (no server, no mixer, no GPS
// program), and lamp 1 and lamp 2 light in turn every 500 ms for good
// (checked after the factory test's own start: pair A lit, prompt 9).
TEST(SpineBoard, QualityCheckAlternatesTheLampsWithoutTheStartUpScreen) {
    Board b;
    ASSERT_EQ(b.start("0 end\n", kSpeed), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    mkdir((b.root() + "/sd/setting").c_str(), 0755);
    FILE* marker = fopen((b.root() + "/sd/setting/setdebug.dat").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    fclose(marker);
    ASSERT_EQ(b.start("", kSpeed, {"--keep", "--for", "1h"}), 0);
    // The factory test's start, then ten turns of the pattern.
    Entry start;
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "9"}}, kWaitMs, &start)) << b.output();
    const size_t from = b.position(start);
    const std::string a1 = std::to_string(LAMP_PAIR_A.lamp1);
    ASSERT_TRUE(b.wait_count("gpio", {{"line", a1}}, 11, kWaitMs, from)) << b.output();
    b.stop();
    EXPECT_TRUE(b.entries("error").empty()) << b.entries("error")[0].line;
    for (const Entry& e : b.entries("proc"))
        EXPECT_NE(e.get("name"), "system_server") << e.line;
    for (const Entry& e : b.entries("shell")) {
        EXPECT_NE(e.get("cmd"), "amixer set 'PGA' 2");
        EXPECT_EQ(e.get("cmd").find("/opt/nvcx/gps"), std::string::npos) << e.line;
    }
    const std::vector<Entry> all = b.entries();
    std::vector<Entry> turns;
    for (size_t i = from; i < all.size(); ++i)
        if (vbtest::matches(all[i], "gpio", {{"line", a1}}))
            turns.push_back(all[i]);
    expect_blinking(turns, kSlowBlinkMs, kSlowBlinkTicks);
    // Every channel of lamp 1 shows the toggle, every channel of lamp 2 its
    // inverse: just before each turn begins, the lamps show the levels the
    // turn before wrote.
    std::map<long long, long long> level;
    size_t seenA1 = 0;
    for (size_t i = from; i < all.size(); ++i) {
        const Entry& e = all[i];
        if (e.kind() != "gpio")
            continue;
        if (e.num("line") == LAMP_PAIR_A.lamp1 && ++seenA1 >= 2) {
            const long long t = level[LAMP_PAIR_A.lamp1];
            for (LampPair p : LAMP_PAIRS) {
                EXPECT_EQ(level[p.lamp1], t) << "before " << e.line << ", lamp 1 line " << p.lamp1;
                EXPECT_EQ(level[p.lamp2], !t) << "before " << e.line << ", lamp 2 line " << p.lamp2;
            }
        }
        level[e.num("line")] = e.num("value");
    }
}

// SIGTERM (what "halt" sends every process) makes the controller unmount
// the card, wait 3 s and ask the MICOM for a power reset.
TEST(SpineBoard, SigtermUnmountsAndAsksForAPowerReset) {
    Board b;
    ASSERT_EQ(b.start("", kSpeed, {"--interactive", "--for", "1h"}), 0);
    // The start-up lamps come after the handler is installed.
    ASSERT_TRUE(b.wait_for("gpio", {{"line", std::to_string(LAMP_PAIR_B.lamp1)}, {"value", "1"}}, kWaitMs)) << b.output();
    ASSERT_EQ(b.act("exec pkill -TERM -x dvrctl"), 0);
    Entry umount, reset;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "umount -f /mnt/mmc"}}, kWaitMs, &umount)) << b.output();
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "2"}}, kWaitMs, &reset)) << b.output();
    EXPECT_GE(reset.t() - umount.t(), 3000 - vbtest::stamp_slack_ms(kSpeed)); // the umount may be stamped late
    EXPECT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs)) << "the reset did not restart the unit";
    b.stop();
}

// The probe runs alone (no controller) beside the stand-ins.
constexpr double kProbeSpeed = 10;

class SpineProbe : public ::testing::Test {
protected:
    Board b;
    Entry probe; // the probe's start
    // Starts the board with the system server, which is ready `delay_ms`
    // after it started, and the probe with `args` once the server runs.
    void run(const std::string& args, int delay_ms) {
        const std::string scenario =
            "0 server delay " + std::to_string(delay_ms) + "\n500ms exec /opt/nvcx/system_server\n";
        ASSERT_EQ(b.start(scenario, kProbeSpeed, {"--no-controller", "--interactive", "--for", "1h"}), 0);
        ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs)) << b.output();
        ASSERT_EQ(b.act("exec /board/bin/spine_probe " + args), 0);
        ASSERT_TRUE(b.wait_for("proc", {{"name", "spine_probe"}, {"event", "start"}}, kWaitMs, &probe)) << b.output();
    }
};

TEST_F(SpineProbe, SystemReadyReturnsOnceTheServerIsUp) {
    run("ready", 1000);
    Entry ready;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "ready 0"}}, kWaitMs, &ready)) << b.output();
    // Before the 20th poll, when the blinking would begin.
    EXPECT_LT(ready.t(), probe.t() + 19 * 250 + vbtest::load_slack_ms(kProbeSpeed, 20));
    EXPECT_TRUE(writes(b, LAMP_PAIR_A.lamp1).empty()) << "lamps touched while the server came up in time";
    b.stop();
}

TEST_F(SpineProbe, SystemReadyBlinksPairAAfter5sAndAsksForResetsAfter20s) {
    run("ready", 600000);
    Entry reset;
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "2"}}, kWaitMs, &reset)) << b.output();
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "6"}}, kWaitMs)) << b.output();
    b.stop();
    std::vector<Entry> w46 = writes(b, LAMP_PAIR_A.lamp1);
    ASSERT_GE(w46.size(), 4u);
    // The 20th failed poll comes 19 waits of 250 ms after the first.
    // The probe's start may be stamped late.
    EXPECT_GE(w46[0].t(), probe.t() + 19 * 250 - vbtest::stamp_slack_ms(kProbeSpeed))
        << "blinking began before the 20th poll";
    EXPECT_LT(w46[0].t(), probe.t() + 19 * 250 + vbtest::load_slack_ms(kProbeSpeed, 20));
    EXPECT_NE(w46[0].num("value"), w46[1].num("value"));
    EXPECT_GE(reset.t(), probe.t() + 20000 - vbtest::stamp_slack_ms(kProbeSpeed)) << "reset asked before 20 s";
}

TEST_F(SpineProbe, AvWaitDeletesTheStopMarker) {
    run("av 0", 500);
    Entry done;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "av result 0 marker 0"}}, kWaitMs, &done))
        << b.output();
    b.stop();
}

TEST_F(SpineProbe, AvWaitKillsTheServerAfter30Polls) {
    run("av 1", 500); // recording stays stopped: state 1 never comes
    Entry done, killed;
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}, {"msg", "av result -1 marker 1"}}, kWaitMs, &done))
        << b.output();
    ASSERT_TRUE(b.wait_for("proc", {{"name", "av_server.out"}, {"event", "exit"}, {"signal", "9"}}, kWaitMs, &killed))
        << b.output();
    EXPECT_GE(done.t(), probe.t() + 30000 - vbtest::stamp_slack_ms(kProbeSpeed)); // 30 polls a second apart
    b.stop();
}

TEST_F(SpineProbe, LookupFindsABoardProcessByName) {
    run("lookup av_server.out", 500);
    Entry start, found;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "av_server.out"}, {"event", "start"}}, kWaitMs, &start));
    ASSERT_TRUE(b.wait_for("log", {{"program", "spine_probe"}}, kWaitMs, &found)) << b.output();
    EXPECT_EQ(found.get("msg"), "lookup " + start.get("pid"));
    b.stop();
}

} // namespace
