// On the virtual board: a pattern drawn through the graphics units into the
// OSD shows in the board's snapshot, a PNG that our own decoder reads back.
#include <gtest/gtest.h>

#include <string>

#include "app/menus/button_tables.h"
#include "gfx/Png.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/board/harness.h"

namespace {

using gfxtest::PngPtr;

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 30000;

using gfxtest::through_rgb565;
uint32_t pixel(const Png_Object* p, int x, int y) { return gfxtest::png_pixel(p, x, y); }

TEST(GfxOnBoard, SnapshotShowsThePatternDrawnThroughTheGraphicsUnits) {
    Board b;
    // A board without the controller; the pattern program runs from the
    // controller's working folder, where fonts/ and data/ are.
    // The snapshot is taken once the program says it has drawn.
    ASSERT_EQ(b.start("1s exec cd /opt/nvcx && exec /board/bin/gfx_board_pattern\n", 2,
                      {"--no-controller", "--interactive", "--for", "1h"}),
              0);
    Entry drawn, shot;
    ASSERT_TRUE(b.wait_for("log", {{"program", "gfx_board_pattern"}, {"msg", "drawn"}}, kWaitMs, &drawn))
        << b.output() << b.log("exec");
    ASSERT_EQ(b.act("snapshot pattern"), 0);
    ASSERT_TRUE(b.wait_for("osd", {}, kWaitMs, &shot)) << b.output();
    ASSERT_LT(drawn.t(), shot.t()) << "the snapshot came before the pattern was drawn";
    b.stop();

    PngPtr snap(Png_create((b.root() + "/snapshots/pattern.png").c_str()));
    ASSERT_NE(snap, nullptr) << "snapshot " << shot.get("png") << " does not decode";
    ASSERT_EQ(snap->width, 720);
    ASSERT_EQ(snap->height, 480);
    // the colour bars
    const uint32_t bars[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(pixel(snap.get(), 160 + 130 * i, 230), bars[i]) << "bar " << i;
        EXPECT_EQ(pixel(snap.get(), 100 + 130 * i, 200), bars[i]) << "bar " << i;
    }
    // the background picture where nothing else was drawn, as RGB565 shows it
    PngPtr bg(Png_create((std::string(DVR_SHARE_DIR) + "/" + BackgroundPicture.path).c_str()));
    ASSERT_NE(bg, nullptr);
    for (auto xy : {std::pair<int, int>{5, 470}, {700, 100}, {360, 150}}) {
        int i = xy.second * bg->width + xy.first;
        EXPECT_EQ(pixel(snap.get(), xy.first, xy.second), through_rgb565(bg->red[i], bg->green[i], bg->blue[i]))
            << xy.first << "," << xy.second;
    }
    // the text: light ink on the black band, and black between the letters
    int ink = 0, black = 0;
    for (int y = 300; y < 360; y++)
        for (int x = 100; x < 620; x++) {
            uint32_t c = pixel(snap.get(), x, y);
            ink += (c & 0xFF) > 0xC0;
            black += c == 0;
        }
    EXPECT_GT(ink, 200);
    EXPECT_GT(black, 20000);
}

} // namespace
