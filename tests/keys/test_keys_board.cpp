// On the virtual board: what the start-up screen starts and announces, by
// the card's markers and inputs, and that a second run starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 60000;
constexpr double kSpeed = 5;

// Card files (relative to the card's root) put on the card before the
// unit is powered: a first run makes the board's root, the second keeps it.
int start_with_card(Board& b, const std::vector<std::string>& files, const std::string& scenario,
                    std::vector<std::string> extra = {}) {
    if (b.start("0 end\n", kSpeed) < 0 || b.wait_exit(kWaitMs) != 0) return -1;
    for (const std::string& f : files) {
        const std::string path = b.root() + "/sd/" + f;
        const size_t slash = path.rfind('/');
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (FILE* fp = fopen(path.c_str(), "w"))
            fclose(fp);
        else
            return -1;
    }
    extra.push_back("--keep");
    return b.start(scenario, kSpeed, extra);
}

// Entries of `kind` with these fields, after the `after`-th entry.
std::vector<Entry> found(Board& b, const std::string& kind, const std::vector<vbtest::Match>& fields,
                         size_t after = 0) {
    std::vector<Entry> all = b.entries(), out;
    for (size_t i = after; i < all.size(); i++)
        if (vbtest::matches(all[i], kind, fields)) out.push_back(all[i]);
    return out;
}

struct PromptCase {
    const char* name;
    std::vector<std::string> cardFiles;
    const char* inputs; // scenario lines at time 0
    int prompt;         // 0: none
    const char* gps;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class StartupOnBoard : public ::testing::TestWithParam<PromptCase> {};

TEST_P(StartupOnBoard, PromptAndGpsProgram) {
    const PromptCase& c = GetParam();
    Board b;
    ASSERT_EQ(start_with_card(b, c.cardFiles, c.inputs, {"--for", "1h"}), 0);
    Entry gps;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", c.gps}}, kWaitMs, &gps)) << b.output() << b.log("dvrctl");
    // The server was started before; it announces itself when it runs.
    ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs)) << b.output();
    b.stop();

    EXPECT_EQ(found(b, "shell", {{"cmd", "amixer set 'PGA' 2"}}).size(), 1u);
    EXPECT_EQ(found(b, "proc", {{"name", "system_server"}, {"event", "start"}}).size(), 1u);
    const char* other = std::string(c.gps) == "/opt/nvcx/gpsfeed &" ? "/opt/nvcx/gpslog &" : "/opt/nvcx/gpsfeed &";
    EXPECT_TRUE(found(b, "shell", {{"cmd", other}}).empty());
    // The start-up prompt, if any, comes before the GPS program starts.
    std::vector<Entry> early;
    for (const Entry& e : b.entries("prompt"))
        if (e.t() <= gps.t()) early.push_back(e);
    if (c.prompt == 0) {
        EXPECT_TRUE(early.empty()) << early.front().line;
    } else {
        ASSERT_EQ(early.size(), 1u);
        EXPECT_EQ(early[0].num("n"), c.prompt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, StartupOnBoard,
    ::testing::Values(
        PromptCase{"orderly", {"sdchk"}, "", 23, "/opt/nvcx/gpsfeed &"},
        PromptCase{"orderlyIgnitionOff", {"sdchk"}, "0 acc off\n", 0, "/opt/nvcx/gpsfeed &"},
        PromptCase{"highTemperature", {"setting/temp"}, "", 3, "/opt/nvcx/gpsfeed &"},
        PromptCase{"noCard", {"sdchk"}, "0 sd out\n", 0, "/opt/nvcx/gpsfeed &"},
        PromptCase{"gpsLog", {"sdchk", "setting/setgpslog.dat"}, "", 23, "/opt/nvcx/gpslog &"}),
    [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });

// The probe, in place of the controller, runs the start-up screen twice in
// a unit whose card holds `cardFiles`; returns the index of its boot entry.
size_t run_probe_twice(Board& b, const std::vector<std::string>& cardFiles) {
    EXPECT_EQ(start_with_card(b, cardFiles, "0 controller keys_startup_probe\n", {"--for", "1h"}), 0);
    Entry boot;
    EXPECT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs, &boot)) << b.output();
    // The run lasts until the probe has run the start-up screen twice and
    // the server it started announced itself.
    EXPECT_TRUE(b.wait_for("log", {{"program", "keys_startup_probe"}, {"msg", "run 2 result 2 screen 1"}}, kWaitMs))
        << b.output() << b.log("dvrctl");
    std::vector<Entry> all = b.entries();
    size_t at = 0;
    while (at < all.size() && all[at].line != boot.line) at++;
    EXPECT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs, nullptr, at))
        << b.output();
    b.stop();
    return at;
}

TEST(StartupOnBoardTwice, SecondRunStartsNothing) {
    Board b;
    const size_t boot = run_probe_twice(b, {"sdchk"});
    EXPECT_EQ(found(b, "log", {{"program", "keys_startup_probe"}, {"msg", "run 1 result 2 screen 1"}}, boot).size(), 1u);
    EXPECT_EQ(found(b, "proc", {{"name", "system_server"}, {"event", "start"}}, boot).size(), 1u);
    EXPECT_EQ(found(b, "shell", {{"cmd", "amixer set 'PGA' 2"}}, boot).size(), 1u);
    EXPECT_EQ(found(b, "shell", {{"cmd", "/opt/nvcx/gpsfeed &"}}, boot).size(), 1u);
    EXPECT_EQ(found(b, "prompt", {{"n", "23"}}, boot).size(), 1u);
}

// The factory marker wins over the GPS-log marker and skips the prompt.
TEST(StartupOnBoardTwice, FactoryMarkerStartsGpsfeedAndEntersTheFactoryTest) {
    Board b;
    const size_t boot = run_probe_twice(b, {"sdchk", "setting/setfactory.dat", "setting/setgpslog.dat"});
    EXPECT_EQ(found(b, "log", {{"program", "keys_startup_probe"}, {"msg", "run 1 result 2 screen 15"}}, boot).size(),
              1u);
    EXPECT_EQ(found(b, "proc", {{"name", "system_server"}, {"event", "start"}}, boot).size(), 1u);
    EXPECT_EQ(found(b, "shell", {{"cmd", "/opt/nvcx/gpsfeed &"}}, boot).size(), 1u);
    EXPECT_TRUE(found(b, "shell", {{"cmd", "/opt/nvcx/gpslog &"}}, boot).empty());
    EXPECT_TRUE(found(b, "prompt", {}, boot).empty());
}

// Key actions of the board through the readers, the hand-over and the menu
// classifier, with the board's real press, auto-repeat and release timing.
TEST(KeysOnBoard, ShortLongCombinedAndPowerKey) {
    Board b;
    // The keys are spaced as a user presses them: the screen takes only the
    // latest event, so two events a few ms apart would race a loaded machine.
    // The combination's keys are let go in the order that stops the
    // auto-repeat first (only the key pressed last repeats). The power key's
    // mailbox drops a release that comes before its consumer took the press
    // (a tap shorter than the auto-repeat delay leaves it 200 ms), so the
    // run is slow enough for a loaded machine to take it in that time.
    constexpr double kKeySpeed = 2;
    ASSERT_EQ(b.start("0 sd out\n"
                      "0 controller keys_probe\n"
                      "7s key D tap 300ms\n"
                      "9s key B hold 1500ms\n"
                      "12s key C press\n"
                      "12200ms key D press\n"
                      "14s key D release\n"
                      "14200ms key C release\n"
                      "16s key C press\n"
                      "16200ms key D press\n"
                      "16400ms key D release\n"
                      "16800ms key C release\n"
                      "18s key POWER tap 200ms\n"
                      "21s end\n",
                      kKeySpeed),
              0);
    Entry ready;
    ASSERT_TRUE(b.wait_for("log", {{"program", "keys_probe"}, {"msg", "ready"}}, kWaitMs, &ready)) << b.output();
    ASSERT_LT(ready.t(), 7000) << "the probe was not ready before the first key";
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();

    // What the screen and the power-key consumer received, and when (board
    // ms): a short press at its release, a long press at the first pass
    // after 1 s of holding, a combination likewise (before its keys are let
    // go, else it would count as a short press), the first released key of
    // a combination let go early, both power-key events. A loaded machine
    // may add its slack to when the screen takes an event.
    const long long slack = vbtest::load_slack_ms(kKeySpeed);
    const struct {
        const char* msg;
        long long from, to;
    } want[] = {
        {"key 0x30044", 7300, 7600 + slack},   {"key 0x30052", 10000, 10600 + slack},
        {"key 0x30085", 13200, 14000},         {"key 0x30044", 16400, 16700 + slack},
        {"sys 0x300c 1", 18000, 18300 + slack}, {"sys 0x300c 0", 18200, 18500 + slack},
    };
    std::vector<Entry> got;
    for (const Entry& e : b.entries("log"))
        if (e.get("program") == "keys_probe" && e.get("msg") != "ready") got.push_back(e);
    std::string seen;
    for (const Entry& e : got) seen += e.line + "\n";
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]) << seen;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].get("msg"), want[i].msg) << i;
        EXPECT_GE(got[i].t(), want[i].from) << got[i].line;
        EXPECT_LE(got[i].t(), want[i].to) << got[i].line;
    }
}

} // namespace
