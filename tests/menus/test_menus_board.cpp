// The settings and format screens in whole controller runs on the board:
// the menu requested at start, keys typed as a user would, and what the
// screen shows read from the board's film of the display.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/menus/button_tables.h"
#include "app/system_conf.h"
#include "gfx/Png.h"
#include "tests/board/harness.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/menus/film.h"

namespace {

using vbtest::Board;
using vbtest::Entry;
using menufilm::Film;
using menufilm::Frame;
using menufilm::kWaitMs;

constexpr double kSpeed = 2;

const IconCoords kYes = {79, 148, 130, 130};
const IconCoords kNo = {511, 148, 130, 130};
const IconCoords kPanel = {37, 76, 646, 324};

// The settings screen as it opens after a menu-request start with the
// default settings: the speaker (volume 4) lit, every other tile normal.
bool settings_open(const Frame& f) {
    return f.shows("setting/speaker_04_2.png", speakerIconCoords) && f.shows("setting/format1.png", formatIconCoords) &&
           f.shows("setting/title_SETTING.png", {19, 15, 360, 44});
}

bool settings_on_format(const Frame& f) {
    return f.shows("setting/format2.png", formatIconCoords) && f.shows("setting/privacy1.png", privacyIconCoords);
}

bool question_on(const Frame& f, bool yes) {
    return f.shows(yes ? "SDformat/yes2.png" : "SDformat/yes1.png", kYes) &&
           f.shows(yes ? "SDformat/no1.png" : "SDformat/no2.png", kNo);
}

// Starts a board with the menu requested and the film running, and waits
// until the settings screen is shown.
void start_in_settings(Board& b, Film& film, const std::string& more = "") {
    ASSERT_EQ(b.start("0 menu on\n0 film m\n" + more, kSpeed, {"--interactive", "--for", "10m"}), 0);
    ASSERT_TRUE(film.wait(settings_open)) << b.output() << b.log("dvrctl");
}

// From the settings screen (speaker selected): B to the format tile, D,
// then the question opens on No.
void open_question(Board& b, Film& film) {
    b.act("key B tap");
    ASSERT_TRUE(film.wait(settings_on_format)) << b.log("dvrctl");
    b.act("key D tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return question_on(f, false); })) << b.log("dvrctl");
}

// A change left unsaved (the speaker from 4 to off), then the question.
void change_speaker_and_open_question(Board& b, Film& film) {
    b.act("key D tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return f.shows("setting/speaker_off2.png", speakerIconCoords); }));
    open_question(b, film);
}

// The entries of a list that came before board ms `t` (the controller's
// halt restarts the unit: what the next boot does comes after).
std::vector<Entry> entries_before(const std::vector<Entry>& all, long long t) {
    std::vector<Entry> out;
    for (const Entry& e : all)
        if (e.t() < t)
            out.push_back(e);
    return out;
}

std::vector<std::string> shell_commands(Board& b) {
    std::vector<std::string> out;
    for (const Entry& e : b.entries("shell"))
        out.push_back(e.get("cmd"));
    return out;
}

bool ran(Board& b, const std::string& cmd) {
    for (const std::string& c : shell_commands(b))
        if (c == cmd)
            return true;
    return false;
}

// The settings commit (systemcfgsave): the NAND copy replaced whole (its
// folder flushed), then the card's text likewise. Nothing else flushes the
// NAND copy's folder while the menus run.
const std::vector<vbtest::Match> kNandSaved = {{"medium", "nand"}, {"path", "/system/qm7"}, {"of", "names"}};
const std::vector<vbtest::Match> kCardTextSaved = {{"medium", "sd"}, {"path", "/setting"}, {"of", "names"}};

bool saved(Board& b) { return b.wait_for("flush", kNandSaved, 0); }

// Waits for a commit; `card` gets the card's part.
bool wait_saved(Board& b, Entry* card) {
    Entry nand;
    if (!b.wait_for("flush", kNandSaved, kWaitMs, &nand))
        return false;
    std::vector<Entry> all = b.entries();
    size_t after = 0;
    while (after < all.size() && all[after].line != nand.line)
        ++after;
    return b.wait_for("flush", kCardTextSaved, kWaitMs, card, after);
}

std::string trace_of(Board& b) {
    std::string out;
    for (const Entry& e : b.entries())
        if (e.kind() != "gpio" && e.kind() != "micom")
            out += e.line + "\n";
    return out;
}

// Entries of a folder, "." and ".." not counted; -1 when it cannot be read.
int entries_of(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (struct dirent* e = readdir(d))
        n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    closedir(d);
    return n;
}

// The settings record that the save left in the settings flash.
bool stored_config(Board& b, SystemConfig* cfg) {
    std::string raw = vbtest::read_text(b.root() + "/nand/system/qm7/qm7.cfg");
    if (raw.size() != sizeof(SystemConfig))
        return false;
    memcpy(cfg, raw.data(), sizeof *cfg);
    return true;
}

// Key D on the speaker tile cycles its value and its picture; key D held
// saves to the settings flash and the card and leaves for record mode,
// through the start-up screen (which starts the system server).
TEST(MenusOnBoard, SpeakerChangesThenDHeldSavesAndEntersRecordMode) {
    Board b;
    Film film(b);
    start_in_settings(b, film);
    // Idle, the screen wakes every 500 ms of board time and serves the
    // watchdog each time.
    std::vector<Entry> serves;
    for (int i = 0; i < 3; ++i) {
        Entry e;
        ASSERT_TRUE(b.wait_for("micom", {{"req", "10"}}, kWaitMs, &e, b.entries().size()));
        serves.push_back(e);
    }
    for (size_t i = 1; i < serves.size(); ++i)
        EXPECT_GE(serves[i].t() - serves[i - 1].t(), 500 - vbtest::stamp_slack_ms(kSpeed)) << serves[i].line;
    b.act("key D tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return f.shows("setting/speaker_off2.png", speakerIconCoords); }))
        << "volume 4, D: the speaker off, lit";
    b.act("key D tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return f.shows("setting/speaker_01_2.png", speakerIconCoords); }))
        << "off, D: volume 1, lit";
    const std::string text_before = vbtest::read_text(b.root() + "/sd/setting/setting.dat");
    EXPECT_NE(text_before.find("speakervalue : 4\n"), std::string::npos) << text_before;
    EXPECT_FALSE(saved(b)) << "nothing saved before D held";

    b.act("key D hold 1500ms");
    Entry copy, server;
    ASSERT_TRUE(wait_saved(b, &copy)) << trace_of(b);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs, &server))
        << b.log("dvrctl");
    EXPECT_LE(copy.t(), server.t()); // entries of one board pass share a time
    ASSERT_TRUE(film.wait([](const Frame& f) { return f.black(); })) << "the screen is cleared on leaving";
    EXPECT_EQ(b.stop(), 0);

    SystemConfig cfg;
    ASSERT_TRUE(stored_config(b, &cfg));
    EXPECT_EQ(cfg.speakerVolume, 1);
    EXPECT_EQ(cfg.mute, 0);
    const std::string text = vbtest::read_text(b.root() + "/sd/setting/setting.dat");
    EXPECT_NE(text.find("mutevalue : 0\nspeakervalue : 1\n"), std::string::npos) << text;
    // The PC viewer's file is written at start only; the savers leave it.
    EXPECT_EQ(vbtest::read_text(b.root() + "/sd/setting/setup.cfg").size(), 356u);
}

// The format tile, Yes: the card is unmounted and formatted (its partition;
// the whole card is not touched), the progress pictures turn while the
// formatter runs, format_ok, rebooting, prompts 7 and 18, halt (whose
// SIGTERM has the controller ask the MICOM for a reset: the restart).
TEST(MenusOnBoard, FormatYesEmptiesAndLabelsTheCardThenHalts) {
    Board b;
    Film film(b);
    start_in_settings(b, film);
    ASSERT_TRUE(b.act("snapshot settings") == 0);
    std::string before = vbtest::read_text(b.root() + "/sd/setting/setting.dat");
    ASSERT_FALSE(before.empty()) << "the card has content before the format";
    open_question(b, film);
    b.act("key B tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return question_on(f, true); }));
    b.act("key D tap");

    // Frames from here on, classified by what the panel shows.
    const char* const kPanels[] = {"SDformat/formatting1.png", "SDformat/formatting2.png", "SDformat/formatting3.png",
                                   "SDformat/format_ok.png", "SDformat/rebooting.png"};
    std::vector<int> seen;
    std::vector<long long> when;
    Frame last;
    ASSERT_TRUE(film.wait(
        [&](const Frame& f) {
            for (int i = 0; i < 5; ++i)
                if (f.shows(kPanels[i], kPanel) && (seen.empty() || seen.back() != i)) {
                    seen.push_back(i);
                    when.push_back(f.entry.t());
                }
            return !seen.empty() && seen.back() == 4;
        },
        &last))
        << b.log("dvrctl");
    Entry halt;
    ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &halt)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);

    // Progress in turn, then format_ok, then rebooting.
    ASSERT_GE(seen.size(), 5u);
    const std::vector<int> progress(seen.begin(), seen.end() - 2);
    for (size_t i = 0; i < progress.size(); ++i)
        EXPECT_LT(progress[i], 3) << "frame " << i << " between progress pictures";
    // formatting1, 2, 3 first appear in this order (a loaded machine may
    // let the film miss a picture later on, but the turn shows).
    auto first = [&](int p) { return std::find(progress.begin(), progress.end(), p) - progress.begin(); };
    EXPECT_EQ(first(0), 0);
    EXPECT_LT(first(0), first(1));
    EXPECT_LT(first(1), first(2));
    EXPECT_LT(first(2), static_cast<long>(progress.size()));
    EXPECT_EQ(seen[seen.size() - 2], 3) << "format_ok before rebooting";
    EXPECT_TRUE(last.shows("SDformat/title_format.png", {61, 43, 400, 30}));

    // The commands, in order; one formatter, on the partition.
    std::vector<std::string> cmds = shell_commands(b);
    auto at = [&](const std::string& c) { return std::find(cmds.begin(), cmds.end(), c) - cmds.begin(); };
    const long umount = at("umount -f /mnt/mmc\n"), format = at("mkdosfs -s 64 -n QV730 /dev/mmcblk0p1  \n"),
               halt_cmd = at("halt");
    ASSERT_LT(umount, static_cast<long>(cmds.size()));
    ASSERT_LT(format, static_cast<long>(cmds.size()));
    ASSERT_LT(halt_cmd, static_cast<long>(cmds.size()));
    EXPECT_LT(umount, format);
    EXPECT_LT(format, halt_cmd);
    EXPECT_FALSE(ran(b, "mkdosfs -s 64 -n QV730 /dev/mmcblk0 \n")) << "the whole card is formatted only as a fallback";
    Entry started, tool;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "mkdosfs -s 64 -n QV730 /dev/mmcblk0p1  \n"}}, 1000, &started));
    ASSERT_TRUE(b.wait_for("tool", {{"name", "mkdosfs"}, {"code", "0"}}, 1000, &tool));
    // The formatter took the board time of an 8 GiB card (4.5 s; the board
    // stamps entries as they arrive, so allow for a late first one); the
    // progress pictures turned meanwhile and format_ok came after it.
    EXPECT_GE(tool.t() - started.t(), 4000) << "format time";
    EXPECT_LT(when[0], tool.t());
    EXPECT_GE(when[when.size() - 2], tool.t());

    // Prompts 7 and 18 after rebooting is shown, then the halt.
    std::vector<Entry> prompts = entries_before(b.entries("prompt"), halt.t());
    ASSERT_GE(prompts.size(), 2u);
    const Entry& p7 = prompts[prompts.size() - 2];
    const Entry& p18 = prompts.back();
    EXPECT_EQ(p7.get("n"), "7");
    EXPECT_EQ(p18.get("n"), "18");
    EXPECT_GT(p7.t(), when[when.size() - 2]) << "prompt 7 after format_ok";
    EXPECT_LE(p18.t(), halt.t());

    // The card: emptied and labelled.
    EXPECT_EQ(entries_of(b.root() + "/sd"), 0);
    EXPECT_EQ(vbtest::read_text(b.root() + "/labels/sd"), "QV730\n");
}

// No returns to the settings with their unsaved change and the format tile
// still selected; D held there saves and (the settings having been entered
// through the dispatcher) opens them once more; D held again enters record
// mode through the start-up screen.
TEST(MenusOnBoard, NoReturnsToTheSettingsWithTheChangesIntact) {
    Board b;
    Film film(b);
    start_in_settings(b, film);
    change_speaker_and_open_question(b, film);
    b.act("key D tap");
    ASSERT_TRUE(film.wait([](const Frame& f) {
        return settings_on_format(f) && f.shows("setting/speaker_off1.png", speakerIconCoords);
    })) << "back in the settings, the speaker still off";
    EXPECT_FALSE(saved(b));

    // D held until the screen changes, as a user does.
    b.act("key D press");
    ASSERT_TRUE(wait_saved(b, nullptr)) << trace_of(b);
    b.act("key D release");
    ASSERT_TRUE(film.wait(settings_on_format)) << "the settings open once more";
    b.act("key D hold 1500ms");
    ASSERT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs))
        << b.log("dvrctl") << trace_of(b);
    EXPECT_EQ(b.stop(), 0);
    SystemConfig cfg;
    ASSERT_TRUE(stored_config(b, &cfg));
    EXPECT_EQ(cfg.mute, 1);
    EXPECT_EQ(cfg.speakerVolume, 0);
}

// KEY_RECORD on the question goes to record mode at once: nothing saved,
// no start-up screen, and the menu keys no longer act.
TEST(MenusOnBoard, RecordKeyOnTheQuestionEntersRecordModeWithoutSaving) {
    Board b;
    Film film(b);
    start_in_settings(b, film);
    change_speaker_and_open_question(b, film);
    b.act("key REC tap");
    Entry rec;
    ASSERT_TRUE(b.wait_for("action", {{"line", "key REC tap"}}, kWaitMs, &rec)) << b.output();
    // The question would leave for the settings on D; record mode does not
    // draw. Entered without the start-up screen, record mode waits for the
    // system server that nobody started: pair A blinks from 5 s on, and
    // after 20 s a MICOM reset restarts the unit (with prompt 6 unless the
    // prompts are off). The D tap comes meanwhile (the front keys hand over
    // only their latest event).
    ASSERT_TRUE(b.wait_for("gpio", {{"line", "46"}, {"value", "1"}}, kWaitMs, nullptr, b.entries().size()));
    b.act("key D tap");
    Entry reset;
    ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &reset)) << b.log("dvrctl");
    EXPECT_GE(reset.t() - rec.t(), 20000) << "the server wait gives up after 20 s";
    for (const Entry& f : entries_before(b.entries("osd"), reset.t())) {
        EXPECT_LT(f.t(), rec.t()) << "the screen changed in record mode: " << f.line;
    }
    EXPECT_FALSE(saved(b));
    for (const Entry& e : entries_before(b.entries("proc"), reset.t())) {
        EXPECT_NE(e.get("name"), "system_server") << "no start-up screen";
    }
    EXPECT_EQ(b.stop(), 0);
    SystemConfig cfg;
    EXPECT_FALSE(stored_config(b, &cfg)) << "no settings record written";
}

// A write-protected card cannot be formatted: no format_ok, prompt 43
// instead of 7, then rebooting and the halt; the card keeps its files.
TEST(MenusOnBoard, WriteProtectedCardIsNotReportedAsFormatted) {
    Board b;
    Film film(b);
    start_in_settings(b, film);
    b.act("sd readonly");
    open_question(b, film);
    b.act("key B tap");
    ASSERT_TRUE(film.wait([](const Frame& f) { return question_on(f, true); }));
    b.act("key D tap");
    bool ok_shown = false;
    ASSERT_TRUE(film.wait([&](const Frame& f) {
        ok_shown = ok_shown || f.shows("SDformat/format_ok.png", kPanel);
        return f.shows("SDformat/rebooting.png", kPanel);
    })) << b.log("dvrctl");
    Entry reset;
    ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &reset)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    EXPECT_FALSE(ok_shown);

    // Both formatters tried, one after the other, and failed.
    std::vector<Entry> tools;
    for (const Entry& e : b.entries("tool"))
        if (e.get("name") == "mkdosfs")
            tools.push_back(e);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_NE(tools[0].get("argv").find("/dev/mmcblk0p1"), std::string::npos);
    EXPECT_NE(tools[1].get("argv").find("\"/dev/mmcblk0\""), std::string::npos);
    EXPECT_EQ(tools[0].get("code"), "1");
    EXPECT_EQ(tools[1].get("code"), "1");

    std::vector<std::string> heard;
    for (const Entry& e : entries_before(b.entries("prompt"), reset.t()))
        heard.push_back(e.get("n"));
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[heard.size() - 2], "43");
    EXPECT_EQ(heard.back(), "18");
    EXPECT_FALSE(vbtest::read_text(b.root() + "/sd/setting/setting.dat").empty()) << "the card keeps its files";
    EXPECT_TRUE(vbtest::read_text(b.root() + "/labels/sd").empty());
}

// The board's formatter takes board time in proportion to the card's size.
TEST(MenusOnBoard, FormatTimeFollowsTheCardSize) {
    Board b;
    ASSERT_EQ(b.start("0 sd size 2\n"
                      "1s exec mkdosfs -s 64 -n SMALL /dev/mmcblk0p1\n"
                      "5s sd size 16\n"
                      "6s exec mkdosfs -s 64 -n LARGE /dev/mmcblk0p1\n"
                      "30s end\n",
                      10, {"--no-controller"}),
              0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> tools;
    for (const Entry& e : b.entries("tool"))
        if (e.get("name") == "mkdosfs")
            tools.push_back(e);
    ASSERT_EQ(tools.size(), 2u) << b.output();
    // 0.5 s, and 0.5 s per GiB: at least 1.5 s for 2 GiB, 8.5 s for 16 GiB.
    EXPECT_GE(tools[0].t() - 1000, 1500);
    EXPECT_GE(tools[1].t() - 6000, 8500);
    EXPECT_EQ(vbtest::read_text(b.root() + "/labels/sd"), "LARGE\n");
}

} // namespace
