// The playback browser: the folder scan over folders of a temporary
// folder, the category screen's keys, the play list's lines and keys drawn
// with the build's pictures and font, and the player's next file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/key.h"
#include "app/menus/playback.h"
#include "app/menus/playlist.h"
#include "gfx/Font.h"
#include "gfx/Png.h"
#include "gfx/Text.h"
#include "tests/common/command_recorder.h"
#include "tests/menus/card_files.h"
#include "tests/menus/menu_fixture.h"

namespace {

using gfxtest::TempDir;
using menutest::MemoryDisplay;
using menutest::MenuTest;
using menutest::read_order;
using menutest::same_pixels;

void touch(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

std::vector<std::string> reversed(std::vector<std::string> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

void free_list(char** list) {
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i)
        free(list[i]);
    free(list);
}

// ---- the folder scan --------------------------------------------------------

class ScanTest : public ::testing::Test {
protected:
    static constexpr int kFolders = 2;
    void SetUp() override {
        for (int i = 0; i < kFolders; ++i)
            paths_[i] = dir_.file("folder" + std::to_string(i));
    }
    void TearDown() override {
        for (char** l : lists_)
            free_list(l);
    }
    // Folder i of the scan, keeping `capacity` names.
    void make_folders(int capacity0, int capacity1 = 1000) {
        folders_[0] = {paths_[0].c_str(), &lists_[0], &counts_[0], capacity0};
        folders_[1] = {paths_[1].c_str(), &lists_[1], &counts_[1], capacity1};
    }
    int scan() { return filelistScan(folders_, kFolders); }
    std::vector<std::string> listed(int i) const {
        std::vector<std::string> out;
        for (int k = 0; k < counts_[i]; ++k)
            out.push_back(lists_[i][k]);
        return out;
    }
    void files(int folder, int n) {
        mkdir(paths_[folder].c_str(), 0755);
        for (int k = 0; k < n; ++k)
            touch(paths_[folder] + "/REC_" + std::to_string(1000 + k) + ".avi");
    }

    TempDir dir_;
    std::string paths_[kFolders];
    RecordingFolder folders_[kFolders] = {};
    char** lists_[kFolders] = {};
    int counts_[kFolders] = {};
};

TEST_F(ScanTest, AMissingFolderIsCreatedAndListedEmpty) {
    make_folders(1000);
    files(1, 2);
    ASSERT_EQ(scan(), 0);
    struct stat st;
    ASSERT_EQ(stat(paths_[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(counts_[0], 0);
    ASSERT_NE(lists_[0], nullptr);
    EXPECT_EQ(lists_[0][0], nullptr);
    EXPECT_EQ(counts_[1], 2);
}

TEST_F(ScanTest, ListsOnlyRegularFilesTheLastReadFirst) {
    make_folders(1000);
    ASSERT_EQ(mkdir(paths_[0].c_str(), 0755), 0);
    ASSERT_EQ(mkdir((paths_[0] + "/sub").c_str(), 0755), 0);
    for (const char* n : {"EVT_20240101_100000.avi", "EVT_20240101_100100.avi", "EVT_20240101_100200.avi"})
        touch(paths_[0] + "/" + n);
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(counts_[0], 3);
    EXPECT_EQ(listed(0), reversed(read_order(paths_[0])));
    EXPECT_EQ(lists_[0][3], nullptr);
}

TEST_F(ScanTest, AFullerFolderKeepsTheFilesReadLastWithinItsCapacity) {
    make_folders(3);
    files(0, 5);
    ASSERT_EQ(scan(), 0);
    ASSERT_EQ(counts_[0], 3);
    const std::vector<std::string> order = read_order(paths_[0]);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(listed(0), (std::vector<std::string>{order[4], order[3], order[2]}));
    EXPECT_EQ(lists_[0][3], nullptr);
    // Exactly full: every file, nothing pushed out.
    free_list(lists_[0]);
    lists_[0] = nullptr;
    make_folders(5);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(listed(0), reversed(order));
}

TEST_F(ScanTest, ARescanReplacesTheList) {
    make_folders(1000);
    files(0, 2);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(counts_[0], 2);
    touch(paths_[0] + "/MAN_1.avi");
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(counts_[0], 3);
    EXPECT_EQ(listed(0), reversed(read_order(paths_[0])));
}

TEST_F(ScanTest, AFolderThatCannotBeOpenedKeepsItsList) {
    make_folders(1000);
    files(0, 2);
    ASSERT_EQ(scan(), 0);
    char** before = lists_[0];
    // The folder's name now holds a file: it exists, but opens as no folder.
    ASSERT_EQ(rename(paths_[0].c_str(), (paths_[0] + ".old").c_str()), 0);
    touch(paths_[0]);
    files(1, 1);
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(lists_[0], before);
    EXPECT_EQ(counts_[0], 2);
    EXPECT_EQ(counts_[1], 1);
}

TEST_F(ScanTest, AnEntryWithoutStatusAbandonsTheScanAndEmptiesEveryList) {
    make_folders(1000);
    files(0, 2);
    files(1, 2);
    ASSERT_EQ(scan(), 0);
    // A link to nothing: its status cannot be read.
    ASSERT_EQ(symlink((paths_[1] + "/gone").c_str(), (paths_[1] + "/dangling.avi").c_str()), 0);
    EXPECT_EQ(scan(), -1);
    for (int i = 0; i < kFolders; ++i) {
        EXPECT_EQ(lists_[i], nullptr) << i;
        EXPECT_EQ(counts_[i], 0) << i;
    }
}

// A scan left to finish on its own (the screen left backwards) and the
// scan of the next visit: the second starts only after the first ended,
// so the two never write the lists at once (ThreadSanitizer would tell).
TEST_F(ScanTest, ScansOnThreadsRunOneAtATime) {
    make_folders(1000);
    files(0, 200);
    files(1, 3);
    FilelistScan first{}, second{};
    filelistStart(&first, folders_, kFolders);
    filelistFinish(&first, 0);
    filelistStart(&second, folders_, kFolders);
    filelistFinish(&second, 1);
    EXPECT_EQ(counts_[0], 200);
    EXPECT_EQ(listed(0), reversed(read_order(paths_[0])));
    EXPECT_EQ(counts_[1], 3);
    // A detached scan is waited for before the lists are read.
    FilelistScan third{};
    filelistStart(&third, folders_, kFolders);
    filelistFinish(&third, 0);
    filelistWaitIdle();
    EXPECT_EQ(counts_[0], 200);
}

TEST(RecordingFolders, TheFourFoldersInCategoryOrderWithTheirCapacities) {
    const struct {
        const char* path;
        char*** list;
        int* count;
        int capacity;
    } want[] = {{"/mnt/mmc/rec", &RecFileList, &totalRec, 2000},
                {"/mnt/mmc/event", &EventFileList, &totalEvent, 1000},
                {"/mnt/mmc/motion", &MotionFileList, &totalMotion, 1000},
                {"/mnt/mmc/manual", &ManualFileList, &totalManual, 1000}};
    for (int i = 0; i < PLAYBACK_CATEGORIES; ++i) {
        EXPECT_STREQ(RecordingFolders[i].path, want[i].path);
        EXPECT_EQ(RecordingFolders[i].list, want[i].list);
        EXPECT_EQ(RecordingFolders[i].count, want[i].count);
        EXPECT_EQ(RecordingFolders[i].capacity, want[i].capacity);
    }
}

// ---- the category screen ----------------------------------------------------

class CategoryTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        ASSERT_EQ(UIButtons_createButtons(DefaultPlaybackIcon), 0);
        g_playbackScreen.screenBuf = buf_.get();
        env_.screen = SCREEN_PLAYBACK;
    }
    void TearDown() override {
        g_playbackScreen.screenBuf = nullptr;
        MenuTest::TearDown();
    }
    bool lit(int slot) { return shows(DefaultPlaybackIcon[slot].path, *DefaultPlaybackIcon[slot].coords); }
};

struct CategoryKey {
    const char* name;
    int start;
    int key;
    int selection; // after the key
    int screen;
    int done;
    int litSlot; // shown after the key
};

const CategoryKey kCategoryKeys[] = {
    {"opened: the selection lit", 2, 0, 2, SCREEN_PLAYBACK, 0, 11},
    {"B from normal wraps to manual", 0, KYR_KEY_B, 3, SCREEN_PLAYBACK, 0, 14},
    {"B from motion to event", 2, KYR_KEY_B, 1, SCREEN_PLAYBACK, 0, 8},
    {"C from manual wraps to normal", 3, KYR_KEY_C, 0, SCREEN_PLAYBACK, 0, 5},
    {"C from event to motion", 1, KYR_KEY_C, 2, SCREEN_PLAYBACK, 0, 11},
    {"D on normal: its list", 0, KYR_KEY_D, 0, SCREEN_LIST_REC, 1, 5},
    {"D on event: its list", 1, KYR_KEY_D, 1, SCREEN_LIST_EVENT, 1, 8},
    {"D on manual: its list", 3, KYR_KEY_D, 3, SCREEN_LIST_MANUAL, 1, 14},
    {"D held: backwards, screen unchanged", 1, KYR_KEY_D + KYR_KEY_LONG, 1, SCREEN_PLAYBACK, 2, 2},
    {"another key: nothing", 1, KYR_KEY_A, 1, SCREEN_PLAYBACK, 0, 4},
};

TEST_F(CategoryTest, KeysMoveChooseAndLeave) {
    for (const CategoryKey& c : kCategoryKeys) {
        SCOPED_TRACE(c.name);
        g_playbackScreen.selection = c.start;
        env_.screen = SCREEN_PLAYBACK;
        ASSERT_EQ(uiPressButton(&g_playbackScreen, 0, nullptr, &env_, 1), 0); // every picture normal
        int done = 0;
        ASSERT_EQ(playbackKeyAction(&g_playbackScreen, c.key, nullptr, &env_, &done), 0);
        EXPECT_EQ(g_playbackScreen.selection, c.selection);
        EXPECT_EQ(env_.screen, c.screen);
        EXPECT_EQ(done, c.done);
        EXPECT_TRUE(lit(c.litSlot)) << DefaultPlaybackIcon[c.litSlot].path;
    }
}

// ---- the play list ------------------------------------------------------------

struct Window {
    int selection;
    int firstLine;
    int firstFile;
};

TEST(PlaylistWindow, TheSelectedFileStaysOnTheMiddleLine) {
    const Window rows[] = {{0, 3, 0}, {1, 2, 0}, {2, 1, 0}, {3, 0, 0}, {5, 0, 2}, {8, 0, 5}, {999, 0, 996}};
    for (const Window& w : rows) {
        const PlaylistWindow got = playlistWindow(w.selection);
        EXPECT_EQ(got.firstLine, w.firstLine) << w.selection;
        EXPECT_EQ(got.firstFile, w.firstFile) << w.selection;
    }
}

class PlaylistTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        font_ = Font_create("fonts/decker.ttf");
        ASSERT_NE(font_, nullptr);
        env_.hFont = font_;
        env_.hDisplay = display_.handle();
        ASSERT_NE(env_.hDisplay, nullptr);
        saved_ = {EventFileList, totalEvent, s_event_file};
        set_files(10);
    }
    void TearDown() override {
        free_names();
        EventFileList = saved_.list;
        totalEvent = saved_.count;
        s_event_file = saved_.remembered;
        NowFileCombo = nullptr;
        totalfiles = 0;
        Png_delete(g_playlistScreen.titleImg);
        g_playlistScreen.titleImg = nullptr;
        Font_delete(font_);
        MenuTest::TearDown();
    }
    // The event folder's list: n files "EVT_01.avi", ..., in an array of
    // exactly n entries (a full list: nothing after it may be read); the
    // play list of the event folder opened at `selection`.
    void set_files(int n, int selection = 0) {
        free_names();
        EventFileList = static_cast<char**>(calloc(n > 0 ? n : 1, sizeof(char*)));
        for (int i = 0; i < n; ++i) {
            EventFileList[i] = static_cast<char*>(calloc(1, FILELIST_NAME_SIZE));
            snprintf(EventFileList[i], FILELIST_NAME_SIZE, "EVT_%02d.avi", i + 1);
        }
        totalEvent = n;
        s_event_file = selection;
        env_.screen = SCREEN_LIST_EVENT;
        ASSERT_EQ(playlistOpenFolder(&env_), PLAYBACK_EVENT);
    }
    // Opens the screen as playListFxn does, without its key loop.
    void open_screen() {
        ASSERT_EQ(MenuScreen_open(&g_playlistScreen, &env_), 0);
        EXPECT_EQ(g_playlistScreen.screenBuf, nullptr); // the play list keeps none
    }
    // What the list lines of `numbers` (1-based) on lines from `first` look
    // like over an empty buffer.
    gfxtest::BufferPtr lines(int first, std::vector<int> numbers) {
        gfxtest::BufferPtr b = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
        int line = first;
        for (int n : numbers) {
            char text[64];
            snprintf(text, sizeof text, "%d: EVT_%02d.avi", n, n);
            Text_show(font_, text, 22, 40, 95 + 52 * line++, b.get());
        }
        return b;
    }
    // The screen as it must look with `selection`: background, title,
    // buttons, lines.
    gfxtest::BufferPtr screen_with(int selection) {
        gfxtest::BufferPtr b = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
        Png_show(hPngBackgroundImg, 0, 0, b.get());
        Png_show(g_playlistScreen.titleImg, 19, 15, b.get());
        UIButtons_drawButtons(b.get());
        drawSelection(b.get(), &env_, selection);
        return b;
    }
    void free_names() {
        for (int i = 0; EventFileList != nullptr && i < totalEvent; ++i)
            free(EventFileList[i]);
        free(EventFileList);
        EventFileList = nullptr;
        totalEvent = 0;
    }
    int key(int code) {
        int done = 0;
        EXPECT_EQ(playlistKeyAction(&g_playlistScreen, code, env_.hDisplay, &env_, &done), 0);
        return done;
    }

    struct Saved {
        char** list;
        int count;
        int remembered;
    } saved_{};
    Font_Handle font_ = nullptr;
    MemoryDisplay display_;
};

struct Lines {
    int selection;
    int firstLine;
    std::vector<int> numbers;
};

TEST_F(PlaylistTest, SevenLinesWithTheSelectionOnTheMiddleOne) {
    const Lines rows[] = {
        {0, 3, {1, 2, 3, 4}},             // lines 0-2 empty
        {5, 0, {3, 4, 5, 6, 7, 8, 9}},    // number 6 on line 3
        {8, 0, {6, 7, 8, 9, 10}},         // lines 5 and 6 empty
        {9, 0, {7, 8, 9, 10}},
    };
    for (const Lines& r : rows) {
        SCOPED_TRACE(r.selection);
        gfxtest::BufferPtr got = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
        ASSERT_EQ(drawSelection(got.get(), &env_, r.selection), 0);
        gfxtest::BufferPtr want = lines(r.firstLine, r.numbers);
        EXPECT_TRUE(same_pixels(got.get(), want.get(), 0, 0, 720, 480));
    }
}

TEST_F(PlaylistTest, AFullListEndsAtItsLastFile) {
    // A full list (1000 files in 1000 entries): nothing after the last is read.
    set_files(1000, 999);
    gfxtest::BufferPtr got = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    ASSERT_EQ(drawSelection(got.get(), &env_, 999), 0);
    gfxtest::BufferPtr want = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    for (int n = 997, line = 0; n <= 1000; ++n, ++line) {
        char text[64];
        snprintf(text, sizeof text, "%d: EVT_%02d.avi", n, n);
        Text_show(font_, text, 22, 40, 95 + 52 * line, want.get());
    }
    EXPECT_TRUE(same_pixels(got.get(), want.get(), 0, 0, 720, 480));
}

TEST_F(PlaylistTest, OpensWithTheListInTheShownBufferAndTheOtherWithoutIt) {
    set_files(10, 5);
    open_screen();
    gfxtest::BufferPtr want = screen_with(5);
    EXPECT_TRUE(same_pixels(display_.shown(), want.get(), 0, 0, 720, 480));
    // The first pass: the same screen without its lines.
    gfxtest::BufferPtr bare = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    Png_show(hPngBackgroundImg, 0, 0, bare.get());
    Png_show(g_playlistScreen.titleImg, 19, 15, bare.get());
    UIButtons_drawButtons(bare.get());
    EXPECT_TRUE(same_pixels(display_.other(), bare.get(), 0, 0, 720, 480));
}

struct Move {
    const char* name;
    int files;
    int start;
    int key;
    int selection;
};

TEST_F(PlaylistTest, BMovesForwardCBackWrappingAround) {
    const Move rows[] = {
        {"B on the last selects the first", 10, 9, KYR_KEY_B, 0},
        {"C on the first selects the last", 10, 0, KYR_KEY_C, 9},
        {"B forward", 10, 3, KYR_KEY_B, 4},
        {"C back", 10, 4, KYR_KEY_C, 3},
        {"one file: B stays", 1, 0, KYR_KEY_B, 0},
        {"empty: B stays at 0", 0, 0, KYR_KEY_B, 0},
        {"empty: C stays at 0", 0, 0, KYR_KEY_C, 0},
    };
    for (const Move& m : rows) {
        SCOPED_TRACE(m.name);
        set_files(m.files, m.start);
        open_screen();
        EXPECT_EQ(key(m.key), 0);
        EXPECT_EQ(s_select_file, m.selection);
        EXPECT_EQ(env_.screen, SCREEN_LIST_EVENT);
        // The arrow was flashed and is gone again: the list of the new
        // selection is on screen. (Only from row 72 down, where the list
        // area is repainted: the tallest glyphs of line 0 reach row 71, so
        // a faint top of the lines shown before can stay there.)
        gfxtest::BufferPtr want = screen_with(m.selection);
        EXPECT_TRUE(same_pixels(display_.shown(), want.get(), 0, 72, 720, 408));
        EXPECT_TRUE(same_pixels(display_.shown(), want.get(), 0, 0, 720, 71));
        MenuScreen_close(&g_playlistScreen);
    }
}

TEST_F(PlaylistTest, DStartsThePlayerOnTheSelectedFileAndRemembersIt) {
    set_files(10, 4);
    open_screen();
    EXPECT_EQ(key(KYR_KEY_D), 1);
    EXPECT_EQ(env_.screen, SCREEN_PLAY_EVENT);
    ASSERT_NE(env_.selectedFile, nullptr);
    EXPECT_STREQ(env_.selectedFile, "EVT_05.avi");
    EXPECT_EQ(s_event_file, 4);
    // The display is left clear for the player.
    gfxtest::BufferPtr black = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    EXPECT_TRUE(same_pixels(display_.shown(), black.get(), 0, 0, 720, 480));
}

TEST_F(PlaylistTest, AnEmptyListIgnoresD) {
    set_files(0);
    open_screen();
    env_.selectedFile = nullptr;
    EXPECT_EQ(key(KYR_KEY_D), 0);
    EXPECT_EQ(env_.selectedFile, nullptr);
    EXPECT_EQ(s_select_file, 0);
    // Still the list screen on the display.
    gfxtest::BufferPtr want = screen_with(0);
    EXPECT_TRUE(same_pixels(display_.shown(), want.get(), 0, 0, 720, 480));
    // The list is left as usual afterwards.
    EXPECT_EQ(key(KYR_KEY_D + KYR_KEY_LONG), 1);
    EXPECT_EQ(env_.screen, SCREEN_PLAYBACK);
}

TEST_F(PlaylistTest, DHeldLeavesForTheCategoriesAndRemembersTheSelection) {
    set_files(10, 7);
    open_screen();
    EXPECT_EQ(key(KYR_KEY_D + KYR_KEY_LONG), 1);
    EXPECT_EQ(env_.screen, SCREEN_PLAYBACK);
    EXPECT_EQ(s_event_file, 7);
}

TEST_F(PlaylistTest, RecordKeyLeavesForRecordModeWithoutRemembering) {
    set_files(10, 2);
    open_screen();
    key(KYR_KEY_B);
    EXPECT_EQ(key(KYR_KEY_RECORD), 1);
    EXPECT_EQ(env_.screen, SCREEN_ENCODE);
    EXPECT_EQ(s_event_file, 2);
}

TEST_F(PlaylistTest, TheRememberedSelectionOfAListThatShrankIsItsLastFile) {
    set_files(3, 8);
    EXPECT_EQ(s_select_file, 2);
    set_files(0, 8);
    EXPECT_EQ(s_select_file, 0);
    // An abandoned scan leaves no list at all.
    free_names();
    ASSERT_EQ(playlistOpenFolder(&env_), PLAYBACK_EVENT);
    EXPECT_EQ(NowFileCombo, nullptr);
    EXPECT_EQ(totalfiles, 0);
}

TEST(PlaylistFolder, ScreensOtherThanThePlayListsHaveNoFolder) {
    EnvData env{};
    for (int screen : {SCREEN_PLAY_MANUAL, SCREEN_PLAYBACK, SCREEN_ENCODE}) {
        env.screen = screen;
        EXPECT_EQ(playlistOpenFolder(&env), -1) << screen;
    }
}

// ---- the player screens ------------------------------------------------------------

// One run of the player screen: what it ran, and where it went.
struct PlayerRun {
    int status;            // the player's end, as waitpid reports it (-1: not started)
    const char* played;    // the file it was run on
    int screen;            // the next screen
    const char* next;      // the file selected after it
};

struct PlayerCase {
    const char* name;
    int selection; // chosen with D
    std::vector<PlayerRun> runs;
};

int exited(int code) { return code << 8; } // as waitpid reports an exit

TEST_F(PlaylistTest, ThePlayerRunsWithoutAShellAndStepsOnItsExitCodes) {
    const PlayerCase cases[] = {
        {"67 on the last plays the first, then back to the list",
         9,
         {{exited(67), "EVT_10.avi", SCREEN_PLAY_EVENT, "EVT_01.avi"},
          {exited(0), "EVT_01.avi", SCREEN_LIST_EVENT, "EVT_01.avi"}}},
        {"66 on the first plays the last",
         0,
         {{exited(66), "EVT_01.avi", SCREEN_PLAY_EVENT, "EVT_10.avi"},
          {exited(66), "EVT_10.avi", SCREEN_PLAY_EVENT, "EVT_09.avi"},
          {exited(3), "EVT_09.avi", SCREEN_LIST_EVENT, "EVT_09.avi"}}},
        {"0 returns to the list", 4, {{exited(0), "EVT_05.avi", SCREEN_LIST_EVENT, "EVT_05.avi"}}},
        {"a player killed returns", 4, {{SIGKILL, "EVT_05.avi", SCREEN_LIST_EVENT, "EVT_05.avi"}}},
        {"a player that cannot start returns", 4, {{-1, "EVT_05.avi", SCREEN_LIST_EVENT, "EVT_05.avi"}}},
    };
    for (const PlayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_files(10, c.selection);
        open_screen();
        ASSERT_EQ(key(KYR_KEY_D), 1);
        MenuScreen_close(&g_playlistScreen);
        CommandRecorder rec;
        size_t run = 0;
        rec.answer([&c, &run](const CommandRecorder::Command&) { return c.runs[run].status; });
        for (; run < c.runs.size(); ++run) {
            const PlayerRun& r = c.runs[run];
            rec.clear();
            ASSERT_EQ(env_.screen, SCREEN_PLAY_EVENT);
            EXPECT_EQ(launchDemo(&env_), 0);
            const std::vector<CommandRecorder::Command> cmds = rec.all();
            ASSERT_EQ(cmds.size(), 1u);
            EXPECT_EQ(cmds[0].kind, "exec"); // an argument list, no shell
            EXPECT_EQ(cmds[0].text, std::string("/opt/nvcx/decode -c -v /mnt/mmc/event/") + r.played + " -y 1");
            EXPECT_EQ(env_.screen, r.screen);
            EXPECT_STREQ(env_.selectedFile, r.next);
        }
        // The list reopens at the file chosen with D.
        EXPECT_EQ(s_event_file, c.selection);
    }
}

// ---- the player's next file -----------------------------------------------------

struct PlayerEnd {
    const char* name;
    int status;
    int selected;
    int total;
    int next; // -1: back to the list
};

TEST(PlayerNextFile, SixtySixAndSixtySevenStepOtherEndsReturn) {
    const PlayerEnd rows[] = {
        {"67 on the last plays the first", exited(67), 9, 10, 0},
        {"66 on the first plays the last", exited(66), 0, 10, 9},
        {"67 plays the next", exited(67), 4, 10, 5},
        {"66 plays the previous", exited(66), 4, 10, 3},
        {"66 with one file plays it again", exited(66), 0, 1, 0},
        {"0 returns to the list", exited(0), 4, 10, -1},
        {"another code returns", exited(1), 4, 10, -1},
        {"killed returns", SIGKILL, 4, 10, -1},
        {"not started returns", -1, 4, 10, -1},
        {"67 on an empty list returns", exited(67), 0, 0, -1},
    };
    for (const PlayerEnd& r : rows)
        EXPECT_EQ(playerNextFile(r.status, r.selected, r.total), r.next) << r.name;
}

} // namespace
