// Colour conversion and rectangle fill/clear in both buffer formats.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx/Convert.h"
#include "gfx/Screen.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// One case: a conversion type, a 24-bit 0xRRGGBB colour, an odd-column flag, and the packed value
// Convert_execute must return.
struct ConvertCase {
    int type;
    unsigned color;
    int odd;
    int expected;
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, GivesTheStatedValue) {
    // Init runs first so the lookup tables are filled no matter which test the runner picks first.
    Convert_init();
    const ConvertCase& c = GetParam();
    EXPECT_EQ(Convert_execute(c.type, c.color, c.odd), c.expected);
}

// For YUV422 the result holds luma in the high byte and one chroma byte in the low byte, chosen by
// odd. Red gives 90 on even and 240 on odd columns, blue gives 240 and 110, while white and black
// keep 128 on both. 2BIT maps mid grey to 2 and white to 3.
INSTANTIATE_TEST_SUITE_P(
    Colours, ConvertTest,
    ::testing::Values(ConvertCase{Convert_RGB565, 0xFFFFFF, 0, 0xFFFF}, ConvertCase{Convert_RGB565, 0xFFFFFF, 1, 0xFFFF},
                      ConvertCase{Convert_RGB565, 0x000000, 0, 0x0000}, ConvertCase{Convert_RGB565, 0xFF0000, 0, 0xF800},
                      ConvertCase{Convert_RGB565, 0x00FF00, 1, 0x07E0}, ConvertCase{Convert_RGB565, 0x0000FF, 0, 0x001F},
                      ConvertCase{Convert_YUV422, 0xFFFFFF, 0, 235 << 8 | 128},
                      ConvertCase{Convert_YUV422, 0xFFFFFF, 1, 235 << 8 | 128},
                      ConvertCase{Convert_YUV422, 0x000000, 0, 16 << 8 | 128},
                      ConvertCase{Convert_YUV422, 0x000000, 1, 16 << 8 | 128},
                      ConvertCase{Convert_YUV422, 0xFF0000, 0, 82 << 8 | 90},
                      ConvertCase{Convert_YUV422, 0xFF0000, 1, 82 << 8 | 240},
                      ConvertCase{Convert_YUV422, 0x0000FF, 0, 41 << 8 | 240},
                      ConvertCase{Convert_YUV422, 0x0000FF, 1, 41 << 8 | 110},
                      ConvertCase{Convert_2BIT, 0x808080, 0, 2}, ConvertCase{Convert_2BIT, 0xFFFFFF, 0, 3}));

TEST(Convert, UnknownTypeFailsWithMessage) {
    // The values 0, 4 and -1 lie outside the three types above; each one must return -1 and print
    // exactly this line.
    for (int type : {0, 4, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Convert_execute(type, 0xFFFFFF, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Conversion not implemented yet\n");
    }
}

// The tables are copied after one init and compared after a second init. The spot values are 128
// >> 3 = 16, 255 >> 2 = 63 and 64 >> 6 = 1.
TEST(Convert, SecondInitLeavesTablesUnchanged) {
    Convert_init();
    uint8_t t5[256], t6[256], t2[256];
    memcpy(t5, _8to5bit, sizeof t5);
    memcpy(t6, _8to6bit, sizeof t6);
    memcpy(t2, _8to2bit, sizeof t2);
    Convert_init();
    EXPECT_EQ(memcmp(t5, _8to5bit, sizeof t5), 0);
    EXPECT_EQ(memcmp(t6, _8to6bit, sizeof t6), 0);
    EXPECT_EQ(memcmp(t2, _8to2bit, sizeof t2), 0);
    EXPECT_EQ(_8to5bit[128], 16);
    EXPECT_EQ(_8to6bit[255], 63);
    EXPECT_EQ(_8to2bit[64], 1);
}

TEST(Screen, ClearRgb565WholeBufferLeavesEveryWordZero) {
    // The 0xA5 fill makes any byte the clear missed show up, since every byte of the buffer is
    // checked.
    BufferPtr b = make_buffer(37, 11, ColorSpace_RGB565, 0xA5);
    Screen_clear(b.get(), 0, 0, 37, 11);
    for (uint8_t v : bytes_of(b.get()))
        ASSERT_EQ(v, 0);
}

TEST(Screen, ClearYuvWholeBufferLeavesLumaZeroChroma128) {
    // In YUV, black is luma 0 with chroma 128 on each column, so both planes are checked pixel by
    // pixel.
    BufferPtr b = make_buffer(37, 11, ColorSpace_YUV422PSEMI, 0xA5);
    Screen_clear(b.get(), 0, 0, 37, 11);
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 37; x++) {
            ASSERT_EQ(luma_at(b.get(), x, y), 0);
            ASSERT_EQ(chroma_at(b.get(), x, y), 128);
        }
}

// A rectangle sticking out on every side is cut to the buffer; the
// alternation counts from the rectangle's own left edge.
TEST(Screen, FillAlternatesFromTheRectangleEdgeAndIsClipped) {
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI}) {
        const int W = 9, H = 5;
        BufferPtr b = make_buffer(W, H, cs, 0x11);
        const int even = 0x1234, odd = 0xABCD;
        // The rectangle spans x -3..15 and y -1..1 and is clipped to x 0..8 and y 0..1. Buffer
        // column 0 is the rectangle's column 3, which is odd, so (x + 3) & 1 picks the colour.
        Screen_fill(b.get(), -3, -1, W + 10, 3, even, odd);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                bool inside = y < 2;
                int want = ((x + 3) & 1) ? odd : even;
                if (cs == ColorSpace_RGB565) {
                    ASSERT_EQ(rgb565_at(b.get(), x, y), inside ? want : 0x1111) << x << "," << y;
                } else {
                    // In YUV the colour's high byte goes to luma and its low byte to chroma: 0x12
                    // and 0x34 for even columns.
                    ASSERT_EQ(luma_at(b.get(), x, y), inside ? want >> 8 : 0x11) << x << "," << y;
                    ASSERT_EQ(chroma_at(b.get(), x, y), inside ? (want & 0xff) : 0x11) << x << "," << y;
                }
            }
    }
}

TEST(Screen, RectanglesOutsideOrEmptyWriteNothing) {
    BufferPtr b = make_buffer(8, 4, ColorSpace_RGB565, 0x5A);
    std::vector<uint8_t> before = bytes_of(b.get());
    // The calls in turn start at the right edge, start at the bottom edge, end just before the
    // left edge (x -5 to -1), have a negative width, and end just above the top edge. Then come an
    // x where x + width overflows int and a null buffer. None may change any byte.
    Screen_fill(b.get(), 8, 0, 5, 5, 1, 2);
    Screen_fill(b.get(), 0, 4, 5, 5, 1, 2);
    Screen_fill(b.get(), -5, 0, 5, 4, 1, 2);
    Screen_fill(b.get(), 0, 0, -3, 4, 1, 2);
    Screen_clear(b.get(), 0, -9, 8, 9);
    Screen_clear(b.get(), 2147483600, 0, 100, 4);
    Screen_fill(nullptr, 0, 0, 8, 4, 1, 2);
    EXPECT_EQ(bytes_of(b.get()), before);
}

} // namespace
