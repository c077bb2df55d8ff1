// The playback browser in whole controller runs on the board: the
// controller `dvrctl_playback` opens it after its start-up, recordings are
// put on the card with `sd file`, keys are typed as a user would, the
// screens are read from the board's film of the display, and the player
// stand-in's runs from the trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/menus/button_tables.h"
#include "gfx/Font.h"
#include "gfx/Png.h"
#include "gfx/Text.h"
#include "tests/board/harness.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/menus/card_files.h"
#include "tests/menus/film.h"

namespace {

using menufilm::Film;
using menufilm::Frame;
using menufilm::kWaitMs;
using vbtest::Board;
using vbtest::Entry;

constexpr double kSpeed = 2;
// The play list repaints its list area from row 72 down; the tallest
// glyphs of its first line reach row 71, so a faint top of lines shown
// before can stay there. The screen is compared without that row.
const IconCoords kAboveList = {0, 0, 720, 71};
const IconCoords kBelowTop = {0, 72, 720, 408};

const char* const kEventFiles[] = {"EVT_20240101_100000.avi", "EVT_20240101_100100.avi", "EVT_20240101_100200.avi",
                                   "EVT_20240101_100300.avi", "EVT_20240101_100400.avi"};

std::string share(const char* rel) { return std::string(DVR_SHARE_DIR) + "/" + rel; }

// The recordings of a card folder as the scan lists them: regular files,
// the last the file system yields first.
std::vector<std::string> listed(const std::string& dir) {
    std::vector<std::string> out = menutest::read_order(dir);
    std::reverse(out.begin(), out.end());
    return out;
}

// The play list as the screen must show it: background, title, the
// visible buttons, and seven lines with the selected file on the middle
// one ("N: name", baselines 95 + 52 r from x = 40, size 22).
gfxtest::BufferPtr playlist_look(const std::vector<std::string>& names, int selection) {
    gfxtest::BufferPtr b = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    auto show = [&b](const IconEntry& e) {
        gfxtest::PngPtr p(Png_create(share(e.path).c_str()));
        Png_show(p.get(), e.coords->x, e.coords->y, b.get());
    };
    show(BackgroundPicture);
    show(PlaylistTitle);
    for (const IconEntry* e = DefaultPlaylistIcon; e->path != nullptr; ++e)
        if (e->visible)
            show(*e);
    Font_Handle font = Font_create(share("fonts/decker.ttf").c_str());
    const int n = static_cast<int>(names.size());
    int file = selection >= 3 ? selection - 3 : 0;
    for (int line = selection >= 3 ? 0 : 3 - selection; line < 7 && file < n; ++line, ++file) {
        const std::string text = std::to_string(file + 1) + ": " + names[static_cast<size_t>(file)];
        Text_show(font, text.c_str(), 22, 40, 95 + 52 * line, b.get());
    }
    Font_delete(font);
    return b;
}

bool shows_list(const Frame& f, Buffer_Handle want) { return f.shows(want, kAboveList) && f.shows(want, kBelowTop); }

// The player stand-in's picture: black with a grey band across the middle.
bool shows_player(const Frame& f) {
    return gfxtest::png_pixel(f.png.get(), 4, 4) == 0 && gfxtest::png_pixel(f.png.get(), 4, 204) == 0x212021; // RGB565 0x2104
}

// The category screen with `category` (0 normal ... 3 manual) lit.
bool category_lit(const Frame& f, int category) {
    const int slot = 5 + 3 * category;
    return f.shows(std::string(DefaultPlaybackIcon[slot].path).substr(sizeof PICS_DIR - 1),
                   *DefaultPlaybackIcon[slot].coords) &&
           f.shows("playback/title_PLAYBACK.png", *PlaybackTitle.coords);
}

std::vector<std::string> player_argv(const std::string& file) {
    return {"/opt/nvcx/decode", "-c", "-v", file, "-y", "1"};
}

std::string json_array(const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i)
        out += (i > 0 ? ",\"" : "\"") + v[i] + "\"";
    return out + "]";
}

class PlaybackOnBoard : public ::testing::Test {
protected:
    // Powers on the browser's controller with the event recordings on the
    // card and waits for the category screen.
    void start(const std::string& more = "") {
        std::string scenario = "0 controller dvrctl_playback\n0 film p\n0 player time 2s\n";
        for (const char* f : kEventFiles)
            scenario += std::string("0 sd file event/") + f + "\n";
        scenario += "0 sd file event/clips/EVT_20231231_235900.avi\n" + more; // a subfolder: not listed
        ASSERT_EQ(b_.start(scenario, kSpeed, {"--interactive", "--for", "10m"}), 0);
        ASSERT_TRUE(film_.wait([](const Frame& f) { return category_lit(f, 0); })) << b_.output() << b_.log("dvrctl");
        names_ = listed(b_.root() + "/sd/event");
        ASSERT_EQ(names_.size(), 5u);
    }
    // From the category screen on normal: C to the event folder, D.
    void open_event_list(int selection) {
        b_.act("key C tap");
        ASSERT_TRUE(film_.wait([](const Frame& f) { return category_lit(f, 1); })) << b_.log("dvrctl");
        b_.act("key D tap");
        wait_list(selection);
    }
    void wait_list(int selection) {
        gfxtest::BufferPtr want = playlist_look(names_, selection);
        ASSERT_TRUE(film_.wait([&want](const Frame& f) { return shows_list(f, want.get()); }, &last_))
            << "the play list at " << selection << "\n"
            << b_.log("dvrctl");
    }
    std::string path_of(int index) const { return "/mnt/mmc/event/" + names_[static_cast<size_t>(index)]; }
    // The next run of the player after the `after`-th entry: its argument
    // list, and its end (the stand-in's `player` entry).
    void expect_played(int index, int code, size_t* after) {
        Entry run, end;
        ASSERT_TRUE(next_player_run(*after, &run)) << b_.output();
        EXPECT_EQ(run.get("argv"), json_array(player_argv(path_of(index))));
        ASSERT_TRUE(b_.wait_for("player", {}, kWaitMs, &end, *after)) << b_.output();
        EXPECT_EQ(end.get("file"), path_of(index));
        EXPECT_EQ(end.num("code"), code);
        EXPECT_GE(end.t() - run.t(), 2000 - vbtest::stamp_slack_ms(kSpeed)) << "the player plays its board time";
        *after = index_of(end) + 1;
    }
    // The first program run without a shell after the `after`-th entry
    // that is the player (the card check at start-up runs one too).
    bool next_player_run(size_t after, Entry* run) {
        for (;;) {
            if (!b_.wait_for("exec", {}, kWaitMs, run, after))
                return false;
            if (run->get("argv").rfind("[\"/opt/nvcx/decode\"", 0) == 0)
                return true;
            after = index_of(*run) + 1;
        }
    }
    size_t player_runs() {
        size_t n = 0;
        for (const Entry& e : b_.entries("exec"))
            n += e.get("argv").rfind("[\"/opt/nvcx/decode\"", 0) == 0;
        return n;
    }
    size_t index_of(const Entry& e) {
        const std::vector<Entry> all = b_.entries();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].line == e.line)
                return i;
        return all.size();
    }
    // Some board time, counted by the watchdog strobes of the idle screen
    // (three writes of line 0 a pass) or of record mode (two a pass): about
    // two seconds; keys spaced as a user types them.
    void let_time_pass() {
        for (int n = 0; n < 8; ++n)
            ASSERT_TRUE(b_.wait_for("gpio", {{"line", "0"}}, kWaitMs, nullptr, b_.entries().size()));
    }
    // The last frame of the film so far.
    Frame latest_frame() {
        Frame f;
        for (const Entry& e : b_.entries("osd"))
            if (e.get("film") == "p")
                f.entry = e;
        f.png.reset(Png_create(f.entry.get("png").c_str()));
        return f;
    }
    // The MICOM requests from the `after`-th entry on.
    std::vector<std::string> micom_after(size_t after) {
        std::vector<std::string> out;
        const std::vector<Entry> all = b_.entries();
        for (size_t i = after; i < all.size(); ++i)
            if (all[i].kind() == "micom")
                out.push_back(all[i].get("req") + ":" + all[i].get("val"));
        return out;
    }
    // Index of the first MICOM request `req` with `val` from `after` on.
    size_t find_micom(const std::string& req, const std::string& val, size_t after) {
        Entry e;
        EXPECT_TRUE(b_.wait_for("micom", {{"req", req}, {"val", val}}, kWaitMs, &e, after)) << req << ":" << val;
        return index_of(e);
    }

    Board b_;
    Film film_{b_, "p"};
    std::vector<std::string> names_;
    Frame last_;
};

// The event folder chosen, D on a file: the watchdog stopped, the player
// started without a shell with the file's full path, and when it ends
// with 0 the list is back at the chosen file with the watchdog running
// again. D held then leaves towards the category screen.
TEST_F(PlaybackOnBoard, DPlaysTheChosenFileThenTheListReturnsWithTheWatchdog) {
    start();
    open_event_list(0);
    b_.act("key B tap");
    wait_list(1);
    b_.act("key B tap");
    wait_list(2);
    const size_t before = b_.entries().size();
    b_.act("key D tap");
    // The player shows the file on the display.
    ASSERT_TRUE(film_.wait(shows_player)) << b_.log("dvrctl");
    size_t after = before;
    expect_played(2, 0, &after);
    wait_list(2);
    const size_t stop = find_micom("9", "-1", before);
    std::vector<std::string> reqs = micom_after(stop);
    ASSERT_GE(reqs.size(), 3u);
    // Stopped and served once, nothing while the player ran, then the
    // watchdog started again with 120 s and served.
    EXPECT_EQ(reqs[0], "9:-1");
    EXPECT_EQ(reqs[1], "10:1");
    EXPECT_EQ(reqs[2], "9:120");
    const size_t start = find_micom("9", "120", stop);
    EXPECT_GT(start, after - 1) << "restarted only after the player ended";
    // The list's idle passes serve it again.
    find_micom("10", "1", start + 1);
    EXPECT_EQ(player_runs(), 1u);

    b_.act("key D hold 1500ms");
    ASSERT_TRUE(film_.wait([](const Frame& f) { return category_lit(f, 1); })) << b_.log("dvrctl");
    EXPECT_EQ(b_.stop(), 0);
}

// Exit code 67 on the last file plays the first next, and the list comes
// back at the last (the file chosen with D); exit code 66 on the first
// plays the last. The watchdog stays stopped from the first file to the
// end of the second.
TEST_F(PlaybackOnBoard, ExitCodesStepToTheNextAndThePreviousFileAroundTheList) {
    start();
    open_event_list(0);
    b_.act("key C tap"); // C on the first selects the last
    wait_list(4);
    b_.act("player exit 67");
    size_t after = b_.entries().size();
    b_.act("key D tap");
    const size_t stop = find_micom("9", "-1", after);
    expect_played(4, 67, &after);
    expect_played(0, 0, &after);
    wait_list(4);
    // Each file stops the watchdog (and serves it once, as a stop does);
    // nothing else until it is started again after the second.
    std::vector<std::string> reqs = micom_after(stop);
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(reqs.begin(), reqs.begin() + 5),
              (std::vector<std::string>{"9:-1", "10:1", "9:-1", "10:1", "9:120"}));

    b_.act("key B tap"); // B on the last selects the first
    wait_list(0);
    b_.act("player exit 66");
    after = b_.entries().size();
    b_.act("key D tap");
    expect_played(0, 66, &after);
    expect_played(4, 0, &after);
    wait_list(0);
    EXPECT_EQ(player_runs(), 4u);
    EXPECT_EQ(b_.stop(), 0);
}

// A missing motion folder is made by the scan and lists nothing: D plays
// nothing. KEY_RECORD leaves the list for record mode: the list's keys no
// longer act.
TEST_F(PlaybackOnBoard, EmptyFolderIgnoresDAndRecordKeyEntersRecordMode) {
    start();
    b_.act("key B tap"); // normal wraps to manual
    ASSERT_TRUE(film_.wait([](const Frame& f) { return category_lit(f, 3); }));
    b_.act("key B tap");
    ASSERT_TRUE(film_.wait([](const Frame& f) { return category_lit(f, 2); }));
    b_.act("key D tap");
    gfxtest::BufferPtr empty = playlist_look({}, 0);
    ASSERT_TRUE(film_.wait([&empty](const Frame& f) { return shows_list(f, empty.get()); }));
    struct stat st;
    EXPECT_EQ(stat((b_.root() + "/sd/motion").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // D (its selection bar flashed for an instant) plays nothing and stays.
    b_.act("key D tap");
    let_time_pass();
    EXPECT_EQ(player_runs(), 0u);
    b_.act("key C tap");
    let_time_pass();
    EXPECT_TRUE(shows_list(latest_frame(), empty.get()));

    b_.act("key REC tap");
    Entry rec;
    ASSERT_TRUE(b_.wait_for("action", {{"line", "key REC tap"}}, kWaitMs, &rec));
    // Some board time for record mode to take over; then the list's keys.
    let_time_pass();
    b_.act("key B tap");
    let_time_pass();
    b_.act("key D hold 1500ms");
    let_time_pass();
    let_time_pass();
    for (const Entry& e : b_.entries("osd")) {
        if (e.t() <= rec.t())
            continue;
        Frame f;
        f.png.reset(Png_create(e.get("png").c_str()));
        EXPECT_FALSE(f.shows("Play_List/down2.png", {665, 323, 38, 34})) << "the list moved: " << e.line;
        EXPECT_FALSE(category_lit(f, 2)) << "the list went back to the categories: " << e.line;
    }
    EXPECT_EQ(player_runs(), 0u);
    EXPECT_EQ(b_.stop(), 0);
}

} // namespace
