// Fonts and text: the four drawing rules, boxes, clipping and measuring.
#include <gtest/gtest.h>
#include <string.h>

#include "gfx/Screen.h"
#include "gfx/Text.h"
#include "platform/dmai_buffer.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

const char* const kFontPath = DVR_SHARE_DIR "/fonts/decker.ttf";
const int kSize = 16; // the overlay's size
// Text_show refuses any other colour space, as OtherFormatsAreRefused checks.
const ColorSpace_Type kFormats[] = {ColorSpace_RGB565, ColorSpace_YUV422PSEMI};

// SetUp loads this font for every TextTest and fails the test if it cannot be read.
class TextTest : public ::testing::Test {
protected:
    void SetUp() override {
        font = Font_create(kFontPath);
        // A fatal failure here skips the test body, but TearDown still runs; it then deletes
        // nullptr, which Font_delete answers with 0.
        ASSERT_NE(font, nullptr) << kFontPath;
    }
    void TearDown() override { Font_delete(font); }

    // A buffer in the format's clear state.
    BufferPtr cleared(int w, int h, ColorSpace_Type cs) {
        // Screen_clear sets the format's clear state over the whole area, so tests do not depend
        // on the fill byte being that state.
        BufferPtr b = make_buffer(w, h, cs, 0);
        Screen_clear(b.get(), 0, 0, w, h);
        return b;
    }

    // Pixels (x, y) whose bytes differ between two buffers of one shape.
    static std::vector<std::pair<int, int>> changed(Buffer_Handle a, Buffer_Handle b, int w, int h) {
        std::vector<std::pair<int, int>> out;
        // The format is read from a only, so both buffers must share it.
        bool rgb = BufferGfx_getColorSpace(a) == ColorSpace_RGB565;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // In YUV a pixel counts as changed if either its luma or its chroma byte differs.
                bool diff = rgb ? rgb565_at(a, x, y) != rgb565_at(b, x, y)
                                : luma_at(a, x, y) != luma_at(b, x, y) || chroma_at(a, x, y) != chroma_at(b, x, y);
                if (diff)
                    out.push_back({x, y});
            }
        return out;
    }

    Font_Handle font = nullptr;
};

TEST(Font, CreateFailuresAndDeleteOfNull) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Font_create("/nonexistent/decker.ttf"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Failed to load font /nonexistent/decker.ttf\n");
    EXPECT_EQ(Font_delete(nullptr), 0);
}

TEST_F(TextTest, EmptyStringDrawsNothing) {
    for (ColorSpace_Type cs : kFormats) {
        // The 0x5A fill makes any write show up in the byte comparison below.
        BufferPtr b = make_buffer(40, 30, cs, 0x5A);
        std::vector<uint8_t> before = bytes_of(b.get());
        EXPECT_EQ(Text_show(font, "", kSize, 5, 20, b.get()), 0);
        EXPECT_EQ(Text_showFillBg(font, "", kSize, 5, 20, b.get(), 0), 0);
        EXPECT_EQ(Text_hide(font, "", kSize, 5, 20, b.get(), 0), 0);
        EXPECT_EQ(Text_showUsrColor(font, "", kSize, 5, 20, b.get(), 0xFFFF), 0);
        EXPECT_EQ(bytes_of(b.get()), before);
    }
}

TEST_F(TextTest, OtherFormatsAreRefused) {
    std::vector<int8_t> mem(64, 0);
    // A hand-built UYVY buffer of 64 zero bytes; after the refusal every byte must still be zero.
    Buffer_Object uyvy{mem.data(), 64, {0, 0, 4, 8, 8}, ColorSpace_UYVY, false};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Text_show(font, "A", kSize, 0, 6, &uyvy), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Text_show() not supporting image color format\n");
    EXPECT_EQ(std::vector<int8_t>(64, 0), mem);
}

// On a cleared RGB565 buffer, plain text and text on a black background
// are the same pixels; in YUV the luma agrees (the fill also sets chroma).
TEST_F(TextTest, ShowAndShowFillBgAgreeOnAClearedBuffer) {
    BufferPtr a = cleared(120, 40, ColorSpace_RGB565), b = cleared(120, 40, ColorSpace_RGB565);
    ASSERT_EQ(Text_show(font, "Hi 42", kSize, 4, 28, a.get()), 0);
    ASSERT_EQ(Text_showFillBg(font, "Hi 42", kSize, 4, 28, b.get(), 0), 0);
    EXPECT_EQ(bytes_of(a.get()), bytes_of(b.get()));
    BufferPtr c = cleared(120, 40, ColorSpace_RGB565);
    // Without this check the equality above would also hold if neither call drew anything.
    EXPECT_FALSE(changed(a.get(), c.get(), 120, 40).empty()) << "the text inked nothing";
}

// The box of one glyph, found with Text_hide (which sets every box pixel).
struct Box {
    // x0 and y0 start at 2^30 and x1 and y1 at -1, so the first changed pixel sets all four; if no
    // pixel changed, x1 stays below x0, which the ASSERT_GE catches.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

TEST_F(TextTest, ShowFillBgClearsFourColumnsRightOfEachGlyph) {
    const int W = 60, H = 40;
    for (ColorSpace_Type cs : kFormats) {
        BufferPtr base = make_buffer(W, H, cs, 0x3C);
        BufferPtr hidden = make_buffer(W, H, cs, 0x3C);
        // The colour 0x1234 differs from the 0x3C fill in both formats, so every pixel the box
        // covers shows up as changed.
        ASSERT_EQ(Text_hide(font, "H", kSize, 10, 28, hidden.get(), 0x1234), 0);
        Box box;
        for (auto& p : changed(base.get(), hidden.get(), W, H)) {
            box.x0 = std::min(box.x0, p.first), box.x1 = std::max(box.x1, p.first);
            box.y0 = std::min(box.y0, p.second), box.y1 = std::max(box.y1, p.second);
        }
        ASSERT_GE(box.x1, box.x0);
        // In YUV the high byte is luma and the low byte chroma, so 0x0880 gives luma 8 and chroma
        // 128; in RGB565 it is the whole pixel value.
        const int bg = 0x0880;
        BufferPtr filled = make_buffer(W, H, cs, 0x3C);
        ASSERT_EQ(Text_showFillBg(font, "H", kSize, 10, 28, filled.get(), bg), 0);
        for (auto& p : changed(base.get(), filled.get(), W, H)) {
            // Every change must lie in the glyph's rows and between its left edge and four columns
            // past its right edge.
            EXPECT_TRUE(p.first >= box.x0 && p.first <= box.x1 + 4 && p.second >= box.y0 && p.second <= box.y1)
                << "pixel outside the widened box: " << p.first << "," << p.second;
        }
        for (int y = box.y0; y <= box.y1; y++) {
            // The four columns right of the box hold exactly the background colour.
            for (int x = box.x1 + 1; x <= box.x1 + 4; x++) {
                if (cs == ColorSpace_RGB565) {
                    EXPECT_EQ(rgb565_at(filled.get(), x, y), bg) << x << "," << y;
                } else {
                    EXPECT_EQ(luma_at(filled.get(), x, y), bg >> 8) << x << "," << y;
                    EXPECT_EQ(chroma_at(filled.get(), x, y), bg & 0xff) << x << "," << y;
                }
            }
        }
        if (cs != ColorSpace_YUV422PSEMI)
            continue;
        // the glyph box itself shows grey, never the background
        for (int y = box.y0; y <= box.y1; y++) {
            // Luma of at least 16 can never be the background's luma of 8 (0x0880 >> 8).
            for (int x = box.x0; x <= box.x1; x++)
                EXPECT_GE(luma_at(filled.get(), x, y), 16) << x << "," << y;
        }
    }
}

TEST_F(TextTest, HideRestoresTheGlyphBoxes) {
    const int W = 150, H = 40;
    for (ColorSpace_Type cs : kFormats) {
        // For YUV, 0x4080 gives luma 0x40 and chroma 0x80; the whole buffer already holds the
        // colour that Text_hide paints, so hiding must give back the bytes exactly.
        const int colour = cs == ColorSpace_RGB565 ? 0x2945 : 0x4080;
        BufferPtr b = make_buffer(W, H, cs, 0);
        Screen_fill(b.get(), 0, 0, W, H, colour, colour);
        std::vector<uint8_t> before = bytes_of(b.get());
        ASSERT_EQ(Text_show(font, "12:34:56 gA", kSize, 3, 27, b.get()), 0);
        // This proves the text drew something, so the restore below is not vacuous.
        ASSERT_NE(bytes_of(b.get()), before);
        ASSERT_EQ(Text_hide(font, "12:34:56 gA", kSize, 3, 27, b.get(), colour), 0);
        EXPECT_EQ(bytes_of(b.get()), before);
    }
}

TEST_F(TextTest, UsrColorMasksTheCoverage) {
    BufferPtr plain = cleared(80, 30, ColorSpace_RGB565), masked = cleared(80, 30, ColorSpace_RGB565);
    Text_show(font, "Ok", kSize, 2, 22, plain.get());
    EXPECT_EQ(Text_showUsrColor(font, "Ok", kSize, 2, 22, masked.get(), 0xF800), 0);
    // 0xF800 keeps only the five red bits of RGB565; for example, a plain pixel of 0xFFFF must
    // read 0xF800 here.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 80; x++)
            ASSERT_EQ(rgb565_at(masked.get(), x, y), rgb565_at(plain.get(), x, y) & 0xF800) << x << "," << y;
}

// Text drawn partly outside a small buffer gives exactly the window of the
// same text drawn whole in a large buffer; nothing lands outside (the
// buffers are exactly sized for AddressSanitizer).
TEST_F(TextTest, TextAtEveryEdgeIsClipped) {
    // The margin lets the large buffer hold every spot whole: spot (5, -60) moves to (65, 0) and
    // (5, H + 60) to (65, 144), the large buffer's bottom edge.
    const int W = 40, H = 24, M = 60; // small buffer, margin of the large one
    // The spots cross the left, right, top and bottom edges and corners, and some lie wholly
    // outside.
    const int spots[][2] = {{-7, 14}, {W - 9, 16}, {4, 5}, {2, H + 4}, {-30, -2}, {W - 3, H + 8}, {W + 40, 10},
                            {5, H + 60}, {5, -60}};
    // The descenders, the tall bar and the wide W reach every side of the line box.
    const char* text = "gjQ|W";
    for (ColorSpace_Type cs : kFormats) {
        for (auto& s : spots) {
            BufferPtr small = cleared(W, H, cs);
            BufferPtr large = cleared(W + 2 * M, H + 2 * M, cs);
            // The large buffer draws the same text shifted by M; its window at (M, M) must match
            // the small buffer pixel for pixel, with luma only for YUV.
            ASSERT_EQ(Text_showFillBg(font, text, kSize, s[0], s[1], small.get(), 0), 0);
            ASSERT_EQ(Text_showFillBg(font, text, kSize, s[0] + M, s[1] + M, large.get(), 0), 0);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    if (cs == ColorSpace_RGB565)
                        ASSERT_EQ(rgb565_at(small.get(), x, y), rgb565_at(large.get(), x + M, y + M))
                            << s[0] << "," << s[1] << " at " << x << "," << y;
                    else
                        ASSERT_EQ(luma_at(small.get(), x, y), luma_at(large.get(), x + M, y + M))
                            << s[0] << "," << s[1] << " at " << x << "," << y;
                }
        }
    }
}

// Lowest byte that the face has no glyph for.
int missing_byte(Font_Handle f) {
    // Byte 0 is skipped because it ends the string; 0 is returned when every byte from 1 to 255
    // has a glyph.
    for (int c = 1; c < 256; c++)
        if (FT_Get_Char_Index(f->face, static_cast<FT_ULong>(c)) == 0)
            return c;
    return 0;
}

TEST_F(TextTest, ByteWithoutGlyphDrawsTheMissingGlyphBoxAndAdvances) {
    int c = missing_byte(font);
    ASSERT_NE(c, 0) << "the face has a glyph for every byte";
    // glyph 0, the face's missing-glyph box, measured and advanced directly
    FT_Set_Char_Size(font->face, kSize * 64, kSize * 64, 100, 100);
    // A null transform clears any transform left on the shared face.
    FT_Set_Transform(font->face, nullptr, nullptr);
    ASSERT_EQ(FT_Load_Glyph(font->face, 0, FT_LOAD_DEFAULT), 0);
    ASSERT_EQ(FT_Render_Glyph(font->face->glyph, FT_RENDER_MODE_NORMAL), 0);
    const int boxW = static_cast<int>(font->face->glyph->bitmap.width);
    // advance.x is 26.6 fixed point, so shifting by 6 gives whole pixels; for example, 640 gives
    // 10.
    const int advance = static_cast<int>(font->face->glyph->advance.x >> 6);
    ASSERT_GT(boxW, 0);

    const char missing[2] = {static_cast<char>(c), 0};
    int w = 0, h = 0;
    EXPECT_EQ(Text_stringSize(font, missing, kSize, &w, &h), 0);
    // Each glyph measures its bitmap width plus 1.
    EXPECT_EQ(w, boxW + 1);

    BufferPtr a = cleared(80, 30, ColorSpace_RGB565), blank = cleared(80, 30, ColorSpace_RGB565);
    std::string two = std::string(missing) + "H";
    ASSERT_EQ(Text_show(font, two.c_str(), kSize, 5, 22, a.get()), 0);
    EXPECT_FALSE(changed(a.get(), blank.get(), 80, 30).empty());
    // "H" after it stands where it stands after an advance of glyph 0
    BufferPtr h1 = cleared(80, 30, ColorSpace_RGB565), box = cleared(80, 30, ColorSpace_RGB565);
    Text_show(font, "H", kSize, 5 + advance, 22, h1.get());
    Text_show(font, missing, kSize, 5, 22, box.get());
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 80; x++)
            ASSERT_EQ(rgb565_at(a.get(), x, y), rgb565_at(h1.get(), x, y) | rgb565_at(box.get(), x, y))
                << x << "," << y;
}

TEST_F(TextTest, StringSizeOfTwoLettersAndOfASpace) {
    int wa = 0, ha = 0, wb = 0, hb = 0, w = 0, h = 0;
    ASSERT_EQ(Text_stringSize(font, "W", kSize, &wa, &ha), 0);
    ASSERT_EQ(Text_stringSize(font, "g", kSize, &wb, &hb), 0);
    ASSERT_EQ(Text_stringSize(font, "Wg", kSize, &w, &h), 0);
    EXPECT_GT(wa, 1);
    EXPECT_GT(wb, 1);
    // "Wg" measures exactly the sum of "W" and "g", since each already includes its +1.
    EXPECT_EQ(w, wa + wb); // each already counts its own + 1
    EXPECT_EQ(h, std::max(ha, hb));
    ASSERT_EQ(Text_stringSize(font, " ", kSize, &w, &h), 0);
    // A space has no bitmap, so only the +1 remains for the width, and its height is 0.
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 0);
}

} // namespace
