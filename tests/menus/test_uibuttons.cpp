// The button layer and the screen pattern over small pictures of their own.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "app/menus/uibuttons.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

using gfxtest::BufferPtr;
using gfxtest::make_buffer;
using gfxtest::rgb565_at;
using gfxtest::TempDir;

// A 4 x 4 picture of one colour.
void write_square(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    // Builds the picture row by row at three bytes per pixel, so each of the four rows holds 12
    // bytes before it is written to path.
    gfxtest::PngFixture f;
    f.width = 4;
    f.height = 4;
    f.colorType = PNG_COLOR_TYPE_RGB;
    f.rows.assign(4, std::vector<uint8_t>());
    for (auto& row : f.rows)
        for (int x = 0; x < 4; ++x)
            row.insert(row.end(), {r, g, b});
    gfxtest::write_png(path, f);
}

// These are the RGB565 values of pure red, green and blue, which the squares written with 255 in
// one channel read back as.
constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F;

class ButtonsTest : public ::testing::Test {
protected:
    // Writes three coloured squares and names a fourth file that is never written, for the load
    // failure test. The 32 by 8 buffer fits 4 by 4 pictures at x 0, 10 and 20.
    void SetUp() override {
        write_square(dir_.file("red.png"), 255, 0, 0);
        write_square(dir_.file("green.png"), 0, 255, 0);
        write_square(dir_.file("blue.png"), 0, 0, 255);
        red_ = dir_.file("red.png");
        green_ = dir_.file("green.png");
        blue_ = dir_.file("blue.png");
        missing_ = dir_.file("missing.png");
        buf_ = make_buffer(32, 8, ColorSpace_RGB565);
    }
    // Deletes until the creation count reaches zero, because only the last matching delete frees
    // the pictures. Otherwise a test that fails midway would leave the shared layer loaded for the
    // next test.
    void TearDown() override {
        while (UIButtons_created() > 0)
            UIButtons_deleteButtons();
    }
    TempDir dir_;
    std::string red_, green_, blue_, missing_;
    BufferPtr buf_;
    // Each position is x, y, width and height, matching the 4 by 4 squares; the tests read green
    // at (10, 0) and (13, 3) for at10_.
    const IconCoords at0_ = {0, 0, 4, 4};
    const IconCoords at10_ = {10, 0, 4, 4};
    const IconCoords at20_ = {20, 0, 4, 4};
};

// Walks every slot of the layer; any loaded picture means something was not freed.
bool all_slots_empty() {
    for (int i = 0; i < UIBUTTONS_SLOTS; ++i)
        if (UIButtons_picture(i) != nullptr)
            return false;
    return true;
}

// A key handler that returns 0 for any key, used where the screen must not react.
int no_key(MenuScreen*, int, Display_Handle, EnvData*, int*) { return 0; }

TEST_F(ButtonsTest, MissingThirdPictureFailsTheScreenAndLeavesNothingLoaded) {
    const IconEntry table[] = {{red_.c_str(), &at0_, 1},
                               {green_.c_str(), &at10_, 1},
                               {missing_.c_str(), &at20_, 1},
                               {blue_.c_str(), &at20_, 1},
                               {nullptr, nullptr, 0}};
    // The layer alone: the two pictures before the missing one stay loaded
    // and the call stays counted, so that the matching delete frees them.
    EXPECT_EQ(UIButtons_createButtons(table), -1);
    EXPECT_EQ(UIButtons_created(), 1);
    EXPECT_NE(UIButtons_picture(0), nullptr);
    EXPECT_NE(UIButtons_picture(1), nullptr);
    EXPECT_EQ(UIButtons_picture(2), nullptr);
    EXPECT_EQ(UIButtons_deleteButtons(), 0);
    EXPECT_EQ(UIButtons_created(), 0);
    EXPECT_TRUE(all_slots_empty());

    // A whole screen with that table fails before any display call and
    // cleans up after itself.
    const IconEntry title = {red_.c_str(), &at0_, 1};
    const MenuScreenDesc desc = {"broken", table, &title, 0, nullptr, no_key};
    MenuScreen screen = {&desc, 0, {&keyRulesMenu}, nullptr, nullptr};
    EnvData env{};
    // Afterwards the creation count, every slot, the title picture and the screen buffer must all
    // be empty again.
    EXPECT_EQ(MenuScreen_run(&screen, &env), -1);
    EXPECT_EQ(UIButtons_created(), 0);
    EXPECT_TRUE(all_slots_empty());
    EXPECT_EQ(screen.titleImg, nullptr);
    EXPECT_EQ(screen.screenBuf, nullptr);
}

TEST_F(ButtonsTest, DeleteWithoutCreateDoesNothing) {
    // Two deletes with nothing created leave the count at zero rather than below it.
    EXPECT_EQ(UIButtons_deleteButtons(), 0);
    EXPECT_EQ(UIButtons_deleteButtons(), 0);
    EXPECT_EQ(UIButtons_created(), 0);
    // ... and does not make a later creation count twice.
    const IconEntry table[] = {{red_.c_str(), &at0_, 1}, {nullptr, nullptr, 0}};
    ASSERT_EQ(UIButtons_createButtons(table), 0);
    EXPECT_EQ(UIButtons_created(), 1);
    EXPECT_NE(UIButtons_picture(0), nullptr);
    UIButtons_deleteButtons();
    EXPECT_EQ(UIButtons_created(), 0);
    EXPECT_TRUE(all_slots_empty());
}

TEST_F(ButtonsTest, OnlyTheFirstCreationLoadsAndOnlyTheLastDeletionFrees) {
    const IconEntry first[] = {{red_.c_str(), &at0_, 1}, {nullptr, nullptr, 0}};
    const IconEntry second[] = {{green_.c_str(), &at10_, 1}, {blue_.c_str(), &at20_, 1}, {nullptr, nullptr, 0}};
    ASSERT_EQ(UIButtons_createButtons(first), 0);
    Png_Handle loaded = UIButtons_picture(0);
    // A second creation while one is live loads nothing: slot 0 keeps the first table's picture,
    // and slot 1 stays empty.
    ASSERT_EQ(UIButtons_createButtons(second), 0);
    EXPECT_EQ(UIButtons_picture(0), loaded);
    EXPECT_EQ(UIButtons_picture(1), nullptr);
    // The first delete only lowers the count, so the same picture handle is still in slot 0.
    UIButtons_deleteButtons();
    EXPECT_EQ(UIButtons_picture(0), loaded);
    UIButtons_deleteButtons();
    EXPECT_TRUE(all_slots_empty());
}

TEST_F(ButtonsTest, PressingAHiddenButtonDrawsItAndDrawingTheButtonsDoesNot) {
    const IconEntry table[] = {{red_.c_str(), &at0_, 1}, {green_.c_str(), &at10_, 0}, {nullptr, nullptr, 0}};
    ASSERT_EQ(UIButtons_createButtons(table), 0);
    // Pressing slot 1 draws green over x 10 to 13, even though its entry was created hidden.
    UIButtons_pressButton(1, buf_.get());
    EXPECT_EQ(rgb565_at(buf_.get(), 10, 0), kGreen);
    EXPECT_EQ(rgb565_at(buf_.get(), 13, 3), kGreen);
    EXPECT_EQ(rgb565_at(buf_.get(), 0, 0), 0) << "pressing draws only its own slot";

    BufferPtr fresh = make_buffer(32, 8, ColorSpace_RGB565);
    // Drawing all buttons into a fresh buffer paints only visible entries, so x 10 stays zero.
    UIButtons_drawButtons(fresh.get());
    EXPECT_EQ(rgb565_at(fresh.get(), 0, 0), kRed);
    EXPECT_EQ(rgb565_at(fresh.get(), 10, 0), 0) << "a hidden button is not drawn";
}

TEST_F(ButtonsTest, ChangingASlotMovesAndShowsItAndPastTheLastDoesNothing) {
    const IconEntry table[] = {{red_.c_str(), &at0_, 1}, {green_.c_str(), &at10_, 0}, {nullptr, nullptr, 0}};
    ASSERT_EQ(UIButtons_createButtons(table), 0);
    // This entry has no path, a new position and visible flag 1. Every slot in the list lies past
    // the two created ones or outside the layer, and each call still returns 0.
    const IconEntry show_at20 = {nullptr, &at20_, 1};
    for (int slot : {2, 87, 88, -1, 1000})
        EXPECT_EQ(UIButtons_changeButtons(slot, &show_at20), 0) << slot;
    EXPECT_EQ(UIButtons_picture(2), nullptr);
    EXPECT_EQ(UIButtons_visible(2), 0);

    // Changing slot 1 keeps its green picture, moves it to x 20 and makes it visible.
    UIButtons_changeButtons(1, &show_at20);
    EXPECT_EQ(UIButtons_visible(1), 1);
    UIButtons_drawButtons(buf_.get());
    EXPECT_EQ(rgb565_at(buf_.get(), 20, 0), kGreen);
    EXPECT_EQ(rgb565_at(buf_.get(), 10, 0), 0) << "the picture moved";
    EXPECT_EQ(rgb565_at(buf_.get(), 24, 0), 0) << "nothing drawn for the slot past the last";
}

// Lighting leaves the picture on top; pressing shows it only between two
// redraws, which paint the normal pictures back over it.
TEST_F(ButtonsTest, PressWithRestorePaintsTheNormalPicturesBack) {
    // All three pictures share one square and only red starts visible, so each step leaves a
    // single colour at pixel (1, 1).
    const IconEntry table[] = {{red_.c_str(), &at0_, 1}, {green_.c_str(), &at0_, 0}, {blue_.c_str(), &at0_, 0},
                               {nullptr, nullptr, 0}};
    const IconEntry title = {red_.c_str(), &at0_, 1};
    const MenuScreenDesc desc = {"pattern", table, &title, 0, nullptr, no_key};
    MenuScreen screen = {&desc, 0, {&keyRulesMenu}, nullptr, buf_.get()};
    ASSERT_EQ(UIButtons_createButtons(table), 0);
    EnvData env{};
    // With a last argument of 0, green stays on top; with 1, the redraw paints the visible red
    // back over the pressed picture.
    EXPECT_EQ(uiPressButton(&screen, 1, nullptr, &env, 0), 0);
    EXPECT_EQ(rgb565_at(buf_.get(), 1, 1), kGreen);
    EXPECT_EQ(uiPressButton(&screen, 2, nullptr, &env, 1), 0);
    EXPECT_EQ(rgb565_at(buf_.get(), 1, 1), kRed);
    // quitDemo leaves all 32 by 8 pixels at two bytes each as zero.
    EXPECT_EQ(quitDemo(&screen, nullptr, &env), 0);
    EXPECT_EQ(gfxtest::bytes_of(buf_.get()), std::vector<uint8_t>(32 * 8 * 2, 0));
}

// Without a screen buffer the pattern draws through the display and fails
// with it.
TEST_F(ButtonsTest, WithoutAScreenBufferAFailingDisplayFailsTheDrawing) {
    const IconEntry table[] = {{red_.c_str(), &at0_, 1}, {nullptr, nullptr, 0}};
    const IconEntry title = {red_.c_str(), &at0_, 1};
    const MenuScreenDesc desc = {"list", table, &title, 0, nullptr, no_key};
    // No screen buffer is set, so the press and quitDemo draw through the null display handle and
    // both return -1.
    MenuScreen screen = {&desc, 0, {&keyRulesMenu}, nullptr, nullptr};
    ASSERT_EQ(UIButtons_createButtons(table), 0);
    EnvData env{};
    EXPECT_EQ(uiPressButton(&screen, 0, nullptr, &env, 1), -1);
    EXPECT_EQ(quitDemo(&screen, nullptr, &env), -1);
}

} // namespace
