// The format question's keys and the formatting screen's ticks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "app/key.h"
#include "app/menus/format.h"
#include "app/menus/format_menu.h"
#include "tests/menus/menu_fixture.h"

namespace {

using menutest::MenuTest;

// The Yes and No tiles share a row and a 130x130 size; the lit and unlit pictures are compared at
// these places.
const IconCoords kYes = {79, 148, 130, 130};
const IconCoords kNo = {511, 148, 130, 130};

class FormatQuestion : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        ASSERT_EQ(UIButtons_createButtons(DefaultFormatMenuIcon), 0);
        // The key handler draws into screenBuf, so the fixture's buffer becomes the screen's;
        // TearDown clears it again so the global does not keep a buffer that has been freed.
        g_formatMenuScreen.screenBuf = buf_.get();
    }
    void TearDown() override {
        g_formatMenuScreen.screenBuf = nullptr;
        MenuTest::TearDown();
    }
    // No display is passed, and done_ is where the handler reports that the screen is left.
    int key(int code) { return formatMenuKeyAction(&g_formatMenuScreen, code, nullptr, &env_, &done_); }
    bool yes_lit() { return shows("data/pics/k7100/SDformat/yes2.png", kYes); }
    bool no_lit() { return shows("data/pics/k7100/SDformat/no2.png", kNo); }
    int done_ = 0;
};

TEST_F(FormatQuestion, OpensOnNoWhateverWasSelectedBefore) {
    g_formatMenuScreen.selection = FORMAT_MENU_YES;
    // Key code 0 is the opening call: it resets the selection to No whatever it was before.
    ASSERT_EQ(key(0), 0);
    EXPECT_EQ(g_formatMenuScreen.selection, FORMAT_MENU_NO);
    EXPECT_TRUE(no_lit());
    EXPECT_FALSE(yes_lit());
    EXPECT_TRUE(shows("data/pics/k7100/SDformat/yes1.png", kYes));
}

TEST_F(FormatQuestion, BAndCToggleBetweenYesAndNo) {
    ASSERT_EQ(key(0), 0);
    // Both keys are tried, and each round starts and ends on No, so C begins from the same state
    // as B.
    for (int code : std::vector<int>{KYR_KEY_B, KYR_KEY_C}) {
        ASSERT_EQ(key(code), 0);
        EXPECT_EQ(g_formatMenuScreen.selection, FORMAT_MENU_YES);
        EXPECT_TRUE(yes_lit());
        EXPECT_FALSE(no_lit());
        ASSERT_EQ(key(code), 0);
        EXPECT_EQ(g_formatMenuScreen.selection, FORMAT_MENU_NO);
        EXPECT_TRUE(no_lit());
    }
    EXPECT_EQ(done_, 0);
}

TEST_F(FormatQuestion, KeysLeaveTowardsTheirScreens) {
    const struct {
        const char* name;
        int selection;
        int code;
        int screen; // -1: stays
    } rows[] = {
        {"D on No", FORMAT_MENU_NO, KYR_KEY_D, SCREEN_SETTING},
        {"D on Yes", FORMAT_MENU_YES, KYR_KEY_D, SCREEN_FORMATTING},
        {"B held", FORMAT_MENU_YES, KYR_KEY_B + KYR_KEY_LONG, SCREEN_SETTING},
        {"KEY_RECORD", FORMAT_MENU_YES, KYR_KEY_RECORD, SCREEN_ENCODE},
        {"D held", FORMAT_MENU_YES, KYR_KEY_D + KYR_KEY_LONG, -1},
        {"A", FORMAT_MENU_NO, KYR_KEY_A, -1},
    };
    // Selection, screen and done_ are set again for each row, so rows do not depend on each other;
    // for example "D held" on Yes must keep SCREEN_FORMAT_MENU with done_ 0.
    for (const auto& r : rows) {
        g_formatMenuScreen.selection = r.selection;
        env_.screen = SCREEN_FORMAT_MENU;
        done_ = 0;
        ASSERT_EQ(key(r.code), 0) << r.name;
        EXPECT_EQ(env_.screen, r.screen < 0 ? SCREEN_FORMAT_MENU : r.screen) << r.name;
        EXPECT_EQ(done_, r.screen < 0 ? 0 : 1) << r.name;
    }
}

// ---- formatting ticks ------------------------------------------------------------

struct Tick {
    int finished, succeeded; // what the tick sees
    FormatTick want;
};

struct TickCase {
    const char* name;
    std::vector<Tick> ticks;
};

// While the formatter runs, the slot turns through 0, 1, 2 and back to 0 (see the second case),
// with finish and prompt at 0.
const FormatTick P0 = {0, 0, 0}, P1 = {1, 0, 0}, P2 = {2, 0, 0}, OK = {FORMAT_SLOT_OK, 0, 0};
// Rebooting ends the screen in both outcomes; only the prompt tells a finished format from a
// failed one.
const FormatTick DONE = {FORMAT_SLOT_REBOOTING, 1, FORMAT_PROMPT_DONE};
const FormatTick FAILED = {FORMAT_SLOT_REBOOTING, 1, FORMAT_PROMPT_NOT_FORMATTED};

const TickCase kTickCases[] = {
    {"formatters gone at the first tick: rebooting without format_ok", {{1, 1, DONE}}},
    {"running for four ticks, gone at the fifth",
     {{0, 0, P0}, {0, 0, P1}, {0, 0, P2}, {0, 0, P0}, {1, 1, OK}, {1, 1, DONE}}},
    {"a failed format is not shown as done", {{0, 0, P0}, {0, 0, P1}, {1, 0, FAILED}}},
    {"failed at once", {{1, 0, FAILED}}},
};

TEST(FormattingTicks, ProgressOutcomeAndEnd) {
    for (const TickCase& c : kTickCases) {
        // Each case gets a fresh counter. formattingTick advances it in place, and the check below
        // requires it to be back at 0 when the case ends.
        int counter = 0;
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            const Tick& t = c.ticks[i];
            FormatTick got = formattingTick(&counter, t.finished, t.succeeded);
            EXPECT_EQ(got.slot, t.want.slot) << c.name << ", tick " << i + 1;
            EXPECT_EQ(got.finish, t.want.finish) << c.name << ", tick " << i + 1;
            EXPECT_EQ(got.prompt, t.want.prompt) << c.name << ", tick " << i + 1;
        }
        EXPECT_EQ(counter, 0) << c.name << ": the count starts again for a later format";
    }
}

} // namespace
