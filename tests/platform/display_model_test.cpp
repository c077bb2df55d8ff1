// The board's display: RGB565 expansion and PNG snapshots of the shown
// OSD buffer.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "board/models/display.h"
#include "platform/dmai.h"
#include "platform/vboard/board_client.h"
#include "tests/platform/fake_board.h"
#include "tests/platform/helpers.h"

namespace {

// Each channel is widened by copying its top bits into the new low bits. Red 1 in 0x0821 gives
// 00001 << 3 | 00001 >> 2 = 8, and green 1 gives 000001 << 2 | 000001 >> 4 = 4.
TEST(Rgb565, ChannelsWidenByBitReplication) {
    struct Case {
        uint16_t px;
        unsigned char r, g, b;
    };
    const Case cases[] = {
        {0x0000, 0, 0, 0},
        {0xFFFF, 255, 255, 255},
        {0xF800, 255, 0, 0},
        {0x07E0, 0, 255, 0},
        {0x001F, 0, 0, 255},
        {0x8410, 132, 130, 132}, // r 16 -> 10000100, g 32 -> 10000010, b 16
        {0x0821, 8, 4, 8},       // lowest step of each channel
    };
    for (const Case& c : cases) {
        unsigned char out[3];
        vb::rgb565_to_rgb(c.px, out);
        EXPECT_EQ(out[0], c.r) << std::hex << c.px;
        EXPECT_EQ(out[1], c.g) << std::hex << c.px;
        EXPECT_EQ(out[2], c.b) << std::hex << c.px;
    }
}

// Reads an 8-bit RGB PNG into rows of bytes.
std::vector<std::vector<unsigned char>> read_png(const std::string& path, int& w, int& h) {
    std::vector<std::vector<unsigned char>> rows;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        w = static_cast<int>(png_get_image_width(png, info));
        h = static_cast<int>(png_get_image_height(png, info));
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png_get_bit_depth(png, info), 8);
        rows.assign(static_cast<size_t>(h), std::vector<unsigned char>(static_cast<size_t>(w) * 3));
        for (auto& row : rows)
            png_read_row(png, row.data(), nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return rows;
}

// Writes the pixel's 2 bytes at y × lineLength + 2 × x, with the line length taken from the
// buffer. memcpy is used because the address may be unaligned for a uint16_t.
void put_pixel(Buffer_Handle b, int x, int y, uint16_t px) {
    BufferGfx_Dimensions dim;
    BufferGfx_getDimensions(b, &dim);
    memcpy(Buffer_getUserPtr(b) + y * dim.lineLength + 2 * x, &px, 2);
}

class DisplayModel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake board lives in dir; snapshots are written under dir/snapshots.
        fake_board::reset(dir.path);
        mkdir((dir / "run").c_str(), 0755);
        vb_set_dir((dir / "run").c_str()); // the unit's planes in the board's run folder
    }
    TempDir dir;
};

TEST_F(DisplayModel, SnapshotSavesTheShownBufferOnly) {
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    ASSERT_NE(d, nullptr);
    Buffer_Handle shown, hidden;
    // The first buffer fetched becomes the shown one once it is put. The next Display_get hands
    // out the other buffer.
    Display_get(d, &shown);
    put_pixel(shown, 0, 0, 0xF800);
    put_pixel(shown, 719, 479, 0x001F);
    Display_put(d, shown);
    Display_get(d, &hidden);
    put_pixel(hidden, 0, 0, 0x07E0); // drawn but not shown

    std::string err;
    // act returns 1 when the line is accepted; errors met while carrying it out land in
    // fake_board::errors.
    ASSERT_EQ(fake_board::act("snapshot menu-1", err), 1) << err;
    ASSERT_TRUE(fake_board::errors.empty()) << fake_board::errors[0];
    const std::string png = dir / "snapshots/menu-1.png";
    ASSERT_EQ(fake_board::traces.size(), 1u);
    EXPECT_EQ(fake_board::traces[0].first, "osd");
    EXPECT_EQ(fake_board::traces[0].second, "\"png\":\"" + png + "\"");

    int w = 0, h = 0;
    auto rows = read_png(png, w, h);
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 480);
    // Red at (0,0) proves the shown buffer was read, not the hidden one where green was drawn.
    EXPECT_EQ(rows[0][0], 255); // red, from the shown buffer
    EXPECT_EQ(rows[0][1], 0);
    EXPECT_EQ(rows[479][719 * 3 + 2], 255);
    // An untouched pixel stays black.
    EXPECT_EQ(rows[1][0], 0);
    Display_delete(d);
}

// The tv picture: the OSD over a neutral frame, its black transparent.
TEST_F(DisplayModel, TvSnapshotShowsTheOsdOverANeutralFrame) {
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    ASSERT_NE(d, nullptr);
    Buffer_Handle shown;
    Display_get(d, &shown);
    // Drawing after the put still reaches the snapshot, because the shown buffer is read when the
    // snapshot is taken.
    Display_put(d, shown);
    put_pixel(shown, 5, 5, 0xFFFF);
    put_pixel(shown, 6, 5, 0x4208); // a dark grey of the text's edge
    std::string err;
    ASSERT_EQ(fake_board::act("snapshot over tv", err), 1) << err;
    // Only tv is an accepted frame to snapshot over.
    EXPECT_EQ(fake_board::act("snapshot over cinema", err), -1);
    int w = 0, h = 0;
    auto rows = read_png(dir / "snapshots/over.png", w, h);
    ASSERT_EQ(h, 480);
    // Black OSD pixels are transparent, so the frame's grey shows through at (0,0).
    EXPECT_EQ(rows[0][0], vb::kTvFrameGrey);
    EXPECT_EQ(rows[0][2], vb::kTvFrameGrey);
    EXPECT_EQ(rows[5][5 * 3], 255);
    unsigned char edge[3];
    vb::rgb565_to_rgb(0x4208, edge);
    // A dark grey is not taken for black: it keeps its own green, not the frame's.
    EXPECT_EQ(rows[5][6 * 3 + 1], edge[1]);
    Display_delete(d);
}

// A film writes the shown picture when it changed, looked at every EVERY
// of board time, until `film off`.
TEST_F(DisplayModel, FilmWritesEachChangeOfTheShownPicture) {
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    ASSERT_NE(d, nullptr);
    Buffer_Handle shown;
    Display_get(d, &shown);
    put_pixel(shown, 0, 0, 0xF800);
    Display_put(d, shown); // the screen keeps drawing into the shown buffer

    std::string err;
    ASSERT_EQ(fake_board::act("film f 100ms", err), 1) << err;
    // The look at 0 writes frame 1; the looks at 100, 200 and 300 see no change.
    fake_board::advance(350); // looks at 0, 100, 200, 300: one picture
    put_pixel(shown, 1, 0, 0x07E0);
    fake_board::advance(450); // a change: the look at 400 writes it
    put_pixel(shown, 1, 0, 0x0000);
    // The pixel ends as it was, so the looks at 500 and 600 write nothing.
    put_pixel(shown, 1, 0, 0x07E0); // drawn over with the same: no change
    fake_board::advance(650);
    ASSERT_EQ(fake_board::act("film off", err), 1);
    // After film off, this change is never written, even 2000 ms later.
    put_pixel(shown, 2, 0, 0x001F);
    fake_board::advance(2000);
    ASSERT_TRUE(fake_board::errors.empty()) << fake_board::errors[0];

    ASSERT_EQ(fake_board::traces.size(), 2u);
    const std::string first = dir / "snapshots/f-0001.png", second = dir / "snapshots/f-0002.png";
    EXPECT_EQ(fake_board::traces[0].second, "\"png\":\"" + first + "\",\"film\":\"f\",\"frame\":1");
    EXPECT_EQ(fake_board::traces[1].second, "\"png\":\"" + second + "\",\"film\":\"f\",\"frame\":2");
    int w = 0, h = 0;
    auto rows = read_png(first, w, h);
    ASSERT_EQ(h, 480);
    // Frame 1 was taken before the green pixel was drawn.
    EXPECT_EQ(rows[0][3 + 1], 0);
    rows = read_png(second, w, h);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(rows[0][0], 255);
    EXPECT_EQ(rows[0][3 + 1], 255); // the green pixel
    EXPECT_NE(access((dir / "snapshots/f-0003.png").c_str(), F_OK), 0);
    Display_delete(d);
}

TEST_F(DisplayModel, FilmArgumentsAreChecked) {
    std::string err;
    // A missing name, a path as the name, an interval of 5ms, 2m, an extra word and an unreadable
    // interval are each refused with -1.
    for (const char* line : {"film", "film ../f", "film f 5ms", "film f 2m", "film f 1s extra", "film f soon"})
        EXPECT_EQ(fake_board::act(line, err), -1) << line;
    // film off is accepted even with no film running.
    EXPECT_EQ(fake_board::act("film off", err), 1);
}

TEST_F(DisplayModel, SnapshotNamesArePlainFileNames) {
    for (const char* name : {"../escape", "a/b", ".hidden", "", "x y"}) {
        std::string err;
        EXPECT_FALSE(vb::snapshot_name_ok(name)) << name;
    }
    std::string err;
    EXPECT_EQ(fake_board::act("snapshot ../escape", err), -1);
    EXPECT_EQ(fake_board::act("snapshot", err), -1);
    // Letters, digits, '_', '.' and '-' are accepted when the name does not begin with a dot.
    EXPECT_TRUE(vb::snapshot_name_ok("boot_2.s-1"));
}

TEST_F(DisplayModel, SnapshotWithoutPlanesIsABoardError) {
    std::string err;
    // No display was created, so no planes exist. The line is accepted, but the failure becomes a
    // board error with no trace and no file.
    EXPECT_EQ(fake_board::act("snapshot early", err), 1);
    EXPECT_EQ(fake_board::errors.size(), 1u);
    EXPECT_TRUE(fake_board::traces.empty());
    EXPECT_NE(access((dir / "snapshots/early.png").c_str(), F_OK), 0);
}

TEST_F(DisplayModel, CorruptPlanesAreRefused) {
    FILE* f = fopen((dir / "run/osd").c_str(), "wb");
    OsdHeader h{VB_OSD_MAGIC, 720, 480, 1440, 2, 5, {0, 0}}; // shown out of range
    fwrite(&h, sizeof h, 1, f);
    fclose(f);
    std::string err;
    EXPECT_EQ(vb::osd_snapshot(dir / "run/osd", dir / "x.png", err), -1);
    EXPECT_FALSE(err.empty());
    // The shown index is now in range, but the file holds only the header, with no plane data.
    h.shown = 0; // in range, but the file lacks the planes
    f = fopen((dir / "run/osd").c_str(), "wb");
    fwrite(&h, sizeof h, 1, f);
    fclose(f);
    EXPECT_EQ(vb::osd_snapshot(dir / "run/osd", dir / "x.png", err), -1);
}

TEST_F(DisplayModel, PowerOnClearsThePlanes) {
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    ASSERT_NE(d, nullptr);
    Display_delete(d);
    // Display_create left run/osd behind after the delete; powering the display on removes it.
    fake_board::model("display")->power_on();
    EXPECT_NE(access((dir / "run/osd").c_str(), F_OK), 0);
}

} // namespace
