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
int start_with_card(Board& b, const std::vector<std::string>& files, const std::string& scenario) {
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
    return b.start(scenario, kSpeed, {"--keep"});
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
    ASSERT_EQ(start_with_card(b, c.cardFiles, std::string(c.inputs) + "20s end\n"), 0);
    Entry gps;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", c.gps}}, kWaitMs, &gps)) << b.output() << b.log("dvrctl");
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();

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

// The probe runs the start-up screen twice in a unit whose card holds
// `cardFiles`; returns the index of the probe's boot entry.
size_t run_probe_twice(Board& b, const std::vector<std::string>& cardFiles) {
    // The first boot, without a card so that it leaves the card alone,
    // installs the probe as the unit's controller; the second runs it.
    const std::string scenario = "0 sd out\n"
                                 "1s exec ln -sf /board/bin/keys_startup_probe /opt/nvcx/dvrctl\n"
                                 "2s power off\n"
                                 "2500ms sd in\n"
                                 "3s power on\n"
                                 "25s end\n";
    EXPECT_EQ(start_with_card(b, cardFiles, scenario), 0);
    Entry boot;
    EXPECT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot)) << b.output();
    EXPECT_TRUE(b.wait_for("log", {{"program", "keys_startup_probe"}, {"msg", "run 2 result 2 screen 1"}}, kWaitMs))
        << b.output() << b.log("dvrctl");
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> all = b.entries();
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].line == boot.line) return i;
    return all.size();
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
    ASSERT_EQ(b.start("0 sd out\n"
                      "1s exec ln -sf /board/bin/keys_probe /opt/nvcx/dvrctl\n"
                      "2s power off\n"
                      "3s power on\n"
                      "5s key D tap 300ms\n"
                      "7s key B hold 1500ms\n"
                      "10s key C press\n"
                      "10020ms key D press\n"
                      "11200ms key C release\n"
                      "11210ms key D release\n"
                      "13s key C press\n"
                      "13020ms key D press\n"
                      "13200ms key D release\n"
                      "13400ms key C release\n"
                      "15s key POWER tap 200ms\n"
                      "17s end\n",
                      4),
              0);
    Entry ready;
    ASSERT_TRUE(b.wait_for("log", {{"program", "keys_probe"}, {"msg", "ready"}}, kWaitMs, &ready)) << b.output();
    ASSERT_LT(ready.t(), 5000) << "the probe was not ready before the first key";
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();

    // What the screen and the power-key consumer received, and when (board
    // ms): a short press at its release, a long press at the first pass
    // after 1 s of holding, a combination likewise, the first released
    // key of a combination let go early, both power-key events. The early
    // release comes before the keys repeat: the board repeats every held
    // key, so a repeat of C could overwrite D's release before the screen
    // takes it (only the latest event is handed over).
    const struct {
        const char* msg;
        long long from, to;
    } want[] = {
        {"key 0x30044", 5300, 5600},   {"key 0x30052", 8000, 8600},  {"key 0x30085", 11020, 11200},
        {"key 0x30044", 13200, 13500}, {"sys 0x300c 1", 15000, 15300}, {"sys 0x300c 0", 15200, 15500},
    };
    std::vector<Entry> got;
    for (const Entry& e : b.entries("log"))
        if (e.get("program") == "keys_probe" && e.get("msg") != "ready") got.push_back(e);
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].get("msg"), want[i].msg) << i;
        EXPECT_GE(got[i].t(), want[i].from) << got[i].line;
        EXPECT_LE(got[i].t(), want[i].to) << got[i].line;
    }
}

} // namespace
