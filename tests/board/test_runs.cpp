// Whole board runs: boots, power changes from outside and inside, the end
// of a run, scenario errors.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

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

namespace {

// A run that is refused changes nothing in its root: not the card, not
// the trace of the last run, even with --fresh.
TEST(BoardRun, ARefusedRunLeavesTheRootAndTheTraceAlone) {
    Board b;
    const std::string path = b.root() + ".trace.jsonl"; // beside the root: the harness leaves it alone
    ASSERT_EQ(b.start("2s end\n", 10, {"--no-controller", "--trace", path}), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    const std::string trace = vbtest::read_text(path);
    ASSERT_NE(trace.find("\"kind\":\"end\""), std::string::npos);
    const std::string card = b.root() + "/sd";
    ASSERT_EQ(system(("touch " + card + "/kept").c_str()), 0);
    const char* refused[] = {
        "1s dc maybe\n",                 // bad arguments
        "1s frobnicate\n",               // unknown action
        "0 gps fix\n5s gps file /nonexistent/capture.nmea\n", // a capture that cannot be read
        "1s key Z tap\n",
    };
    for (const char* scenario : refused) {
        ASSERT_EQ(b.start(scenario, 10, {"--keep", "--fresh", "--trace", path}), 0);
        EXPECT_EQ(b.wait_exit(kWaitMs), 1) << scenario << b.output();
        EXPECT_EQ(vbtest::read_text(path), trace) << scenario;
        EXPECT_EQ(access((card + "/kept").c_str(), F_OK), 0) << scenario;
    }
}

// A typed line that is refused is an `error`, never an `action`; `status`
// prints and traces nothing.
TEST(BoardRun, ARefusedTypedLineIsAnError) {
    Board b;
    ASSERT_EQ(b.start("", 10, {"--interactive", "--for", "1h", "--no-controller"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    b.act("dc maybe");
    b.act("status");
    b.act("volt 11.5");
    ASSERT_TRUE(b.wait_for("action", {{"line", "volt 11.5"}}, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
    std::vector<Entry> actions = b.entries("action");
    ASSERT_EQ(actions.size(), 1u) << actions[0].line;
    std::vector<Entry> errors = b.entries("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].get("msg"), "dc maybe: usage: dc on|off");
    EXPECT_NE(b.output().find("inputs:   dc on, acc on"), std::string::npos) << b.output();
}

// The summary says what the trace's `end` entry and the trace itself say.
TEST(BoardRun, TheSummaryMatchesTheTrace) {
    Board b;
    ASSERT_EQ(b.start("2s power off\n3s power on\n4s frame\n", 10, {"--no-controller", "--for", "6s"}), 0);
    EXPECT_EQ(b.wait_exit(kWaitMs), 1); // unknown action: refused
    ASSERT_EQ(b.start("2s power off\n3s power on\n4s snapshot none\n6s end\n", 10, {"--no-controller"}), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> all = b.entries();
    ASSERT_FALSE(all.empty());
    const Entry& end = all.back();
    ASSERT_EQ(end.kind(), "end") << end.line;
    EXPECT_EQ(end.num("boots"), static_cast<long long>(b.entries("boot").size()));
    EXPECT_EQ(end.num("power"), static_cast<long long>(b.entries("power").size()));
    EXPECT_EQ(end.num("errors"), static_cast<long long>(b.entries("error").size()));
    EXPECT_EQ(end.num("boots"), 2);
    EXPECT_EQ(end.num("power"), 1);
    EXPECT_EQ(end.num("errors"), 1); // no display planes without a controller: the snapshot fails
    EXPECT_EQ(end.num("status"), 0);
    char line[256];
    snprintf(line, sizeof line, "vboard: the run ended at board time %lld.%03lld s after", end.t() / 1000, end.t() % 1000);
    EXPECT_NE(b.output().find(line), std::string::npos) << b.output();
    EXPECT_NE(b.output().find("(status 0): 2 boots, 1 power event, 1 error\n"), std::string::npos) << b.output();
    EXPECT_NE(b.output().find("trace " + b.root() + "/trace.jsonl, logs " + b.root() + "/log"), std::string::npos);
}

// The live view's lamp pictures are the lamps as the trace's GPIO writes
// set them: lamp writes less than 100 ms apart make one picture (a pass of
// the unit's lamp thread), stamped with its last write and drawn when
// another entry comes; a power event makes them dark; pictures that go
// round a cycle are said once, so the lines shown are those pictures in
// order with the cycle's repeats left out. Held, so that the start-up's lamps come within
// the run's seconds at this speed.
TEST(BoardRun, TheLiveLampsFollowTheTrace) {
    Board b;
    ASSERT_EQ(b.start("6s power off\n7s power on\n12s end\n", 20, {"--live", "--hold"}), 0);
    ASSERT_EQ(b.wait_exit(3 * kWaitMs), 0) << b.output(); // held: the unit's work at real speed
    // The lamp state after each board millisecond of the trace.
    const int lamp1[3] = {46, 45, 44}, lamp2[3] = {35, 36, 34}, bar[5] = {29, 30, 31, 32, 33};
    std::map<int, int> level;
    auto picture = [&]() {
        auto dots = [&](const int* lines, int n, const char* letters) {
            std::string s;
            for (int i = 0; i < n; ++i)
                s += level[lines[i]] ? letters[i] : '.';
            return s;
        };
        return "lamp 1 " + dots(lamp1, 3, "ABC") + "  lamp 2 " + dots(lamp2, 3, "ABC") + "  gps " +
               std::string(1, level[47] ? 'G' : '.') + "  security " + dots(bar, 5, "#####");
    };
    std::vector<std::string> expected;
    std::string drawn = picture();
    auto lamp = [](int line) { return (line >= 44 && line <= 47) || (line >= 29 && line <= 36); };
    long long group = -1;
    auto flush = [&](long long t) {
        if (group < 0)
            return;
        std::string p = picture();
        if (p != drawn) {
            char stamp[32];
            snprintf(stamp, sizeof stamp, "[%6lld.%03lld] ", t / 1000, t % 1000);
            expected.push_back(stamp + p);
            drawn = p;
        }
        group = -1;
    };
    for (const Entry& e : b.entries()) {
        if (e.kind() == "power") {
            flush(group);
            level.clear();
            group = e.t();
            flush(e.t());
        } else if (e.kind() == "gpio" && lamp(static_cast<int>(e.num("line")))) {
            if (group >= 0 && e.t() - group > 100)
                flush(group);
            level[static_cast<int>(e.num("line"))] = e.num("value") != 0;
            group = e.t();
        } else if (e.kind() != "gpio") {
            flush(group);
        }
    }
    flush(group);
    std::vector<std::string> shown;
    const std::string out = b.output();
    for (size_t at = 0; (at = out.find("] lamp 1 ", at)) != std::string::npos; ++at) {
        size_t start = out.rfind('[', at), end = out.find('\n', at);
        shown.push_back(out.substr(start, end - start));
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), expected.front()) << out;
    EXPECT_EQ(shown.back(), expected.back()) << out;
    size_t next = 0; // each line shown is the next expected picture, or a later one
    for (const std::string& line : shown) {
        while (next < expected.size() && expected[next] != line)
            ++next;
        ASSERT_LT(next, expected.size()) << line << " is not the lamps of the trace\n" << out;
        ++next;
    }
    // Dark at the power cut, lit again by the next boot's start-up.
    bool dark_at_cut = false;
    for (const std::string& line : shown)
        dark_at_cut = dark_at_cut || line == "[     6.000] lamp 1 ...  lamp 2 ...  gps .  security .....";
    EXPECT_TRUE(dark_at_cut) << out;
    EXPECT_NE(shown.back().find("lamp 1 .B.  lamp 2 .B."), std::string::npos) << out;
}

} // namespace
