// Decoding PNG files into planes, and drawing them into buffers.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/Png.h"
#include "platform/dmai_buffer.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// The visible colours of a 5 x 3 test picture, as palette indexes.
const uint32_t kColours[4] = {0xFF0000, 0x00FF00, 0x2040C0, 0xFFFFFF};
// The test picture is 5 x 3 so rows are not a multiple of 2, 4 or 8 pixels and packed palette rows
// end in a partial byte.
const int kW = 5, kH = 3;
// Colours cycle along a row, and each row is shifted by two: (4, 1) gives 6 % 4 = 2, which is
// 0x2040C0.
int index_at(int x, int y) { return (x + 2 * y) % 4; }

// Builds the test picture as RGB or RGBA with 8 or 16 bits per sample, interlaced if asked.
PngFixture rgb_picture(bool alpha, bool sixteen, bool interlaced) {
    PngFixture s;
    s.width = kW;
    s.height = kH;
    s.colorType = alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    s.bitDepth = sixteen ? 16 : 8;
    s.interlaced = interlaced;
    for (int y = 0; y < kH; y++) {
        std::vector<uint8_t> row;
        for (int x = 0; x < kW; x++) {
            uint32_t c = kColours[index_at(x, y)];
            // At 16 bits the high byte is the colour and the low byte is 0xFF - x. With rounding,
            // 0x20 followed by 0xFF would decode as 0x21 and fail.
            for (int shift : {16, 8, 0}) {
                row.push_back(static_cast<uint8_t>(c >> shift));
                if (sixteen) // a low byte that must be dropped, not rounded
                    row.push_back(static_cast<uint8_t>(0xFF - x));
            }
            if (alpha) {
                // The expected planes ignore alpha, so even fully transparent pixels must decode
                // to their colour.
                row.push_back(static_cast<uint8_t>(x * 60)); // 0 = fully transparent
                if (sixteen)
                    row.push_back(0x80);
            }
        }
        s.rows.push_back(row);
    }
    return s;
}

// Builds the same picture as palette indexes at depth 8, 4 or 2, with the four colours as palette
// entries 0..3.
PngFixture palette_picture(int depth) {
    PngFixture s;
    s.width = kW;
    s.height = kH;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.bitDepth = depth;
    for (uint32_t c : kColours)
        s.palette.insert(s.palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    s.trans = {255, 0, 128, 255}; // transparency is ignored
    // Pixels are packed from the high bits down. At depth 2 a byte holds 4 pixels, so 5 pixels
    // take 2 bytes, and x = 1 sits at shift 8 - 2*2 = 4.
    const int perByte = 8 / depth;
    for (int y = 0; y < kH; y++) {
        std::vector<uint8_t> row((kW + perByte - 1) / perByte, 0);
        for (int x = 0; x < kW; x++)
            row[x / perByte] |= static_cast<uint8_t>(index_at(x, y) << (8 - depth * (x % perByte + 1)));
        s.rows.push_back(row);
    }
    return s;
}

// An ASSERT failure returns only from this helper, so the calling loop goes on with the next
// encoding.
void expect_test_planes(const Png_Object* p, const char* what) {
    ASSERT_NE(p, nullptr) << what;
    ASSERT_EQ(p->width, kW) << what;
    ASSERT_EQ(p->height, kH) << what;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t c = kColours[index_at(x, y)];
            int i = y * kW + x;
            EXPECT_EQ(p->red[i], uint8_t(c >> 16)) << what << " at " << x << "," << y;
            EXPECT_EQ(p->green[i], uint8_t(c >> 8)) << what << " at " << x << "," << y;
            EXPECT_EQ(p->blue[i], uint8_t(c)) << what << " at " << x << "," << y;
        }
}

// Eight encodings of one picture are each written to their own file and decoded. Every one must
// give identical red, green and blue planes.
TEST(PngCreate, EveryEncodingOfTheSameColoursGivesTheSamePlanes) {
    TempDir dir;
    struct {
        const char* name;
        PngFixture fixture;
    } cases[] = {
        {"rgb8", rgb_picture(false, false, false)},      {"rgba8", rgb_picture(true, false, false)},
        {"rgb16", rgb_picture(false, true, false)},      {"rgba16", rgb_picture(true, true, false)},
        {"rgb8_adam7", rgb_picture(false, false, true)}, {"palette8", palette_picture(8)},
        {"palette4", palette_picture(4)},                {"palette2", palette_picture(2)},
    };
    for (auto& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".png");
        write_png(path, c.fixture);
        // PngPtr hands the decoded picture to Png_delete even when a check fails.
        PngPtr p(Png_create(path.c_str()));
        expect_test_planes(p.get(), c.name);
    }
}

// Grey samples are scaled to 0..255 and copied into all three planes. At depth 1, 0xA0 is 1010,
// giving 255, 0, 255, 0. At depth 2, 0x1B is 00 01 10 11, giving 0, 85, 170, 255. At 16 bits only
// the high byte is kept, and grey-alpha drops the alpha.
TEST(PngCreate, GreyPicturesAreExpandedToRgb) {
    TempDir dir;
    struct {
        int type, depth;
        std::vector<uint8_t> row; // 4 pixels
        uint8_t expected[4];
    } cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, {0xA0}, {255, 0, 255, 0}},
        {PNG_COLOR_TYPE_GRAY, 2, {0x1B}, {0, 85, 170, 255}},
        {PNG_COLOR_TYPE_GRAY, 8, {7, 8, 9, 200}, {7, 8, 9, 200}},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, {7, 0, 8, 50, 9, 100, 200, 255}, {7, 8, 9, 200}},
        {PNG_COLOR_TYPE_GRAY, 16, {7, 1, 8, 2, 9, 3, 200, 255}, {7, 8, 9, 200}},
    };
    for (auto& c : cases) {
        PngFixture s;
        s.width = 4;
        s.height = 1;
        s.colorType = c.type;
        s.bitDepth = c.depth;
        s.rows = {c.row};
        // Each case reuses one file name; write_png opens it with "wb", which replaces the earlier
        // content.
        std::string path = dir.file("grey.png");
        write_png(path, s);
        PngPtr p(Png_create(path.c_str()));
        ASSERT_NE(p, nullptr) << "type " << c.type << " depth " << c.depth;
        for (int x = 0; x < 4; x++) {
            EXPECT_EQ(p->red[x], c.expected[x]) << "depth " << c.depth << " x " << x;
            EXPECT_EQ(p->green[x], c.expected[x]);
            EXPECT_EQ(p->blue[x], c.expected[x]);
        }
    }
}

// A 2-pixel-wide 8-bit grey picture with the given number of identical rows.
PngFixture tall_picture(int rows) {
    PngFixture s;
    s.width = 2;
    s.height = rows;
    s.colorType = PNG_COLOR_TYPE_GRAY;
    s.rows.assign(static_cast<size_t>(rows), std::vector<uint8_t>{1, 2});
    return s;
}

// 800 rows decode; 801 rows are refused with the same message that libpng failures print.
TEST(PngCreate, AtMost800RowsAreAccepted) {
    TempDir dir;
    write_png(dir.file("800.png"), tall_picture(800));
    PngPtr ok(Png_create(dir.file("800.png").c_str()));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->height, 800);

    write_png(dir.file("801.png"), tall_picture(801));
    testing::internal::CaptureStderr();
    PngPtr refused(Png_create(dir.file("801.png").c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(err.find("ERR: Failed png_jmpbuf\n"), std::string::npos) << err;
}

// A missing file prints its own message, which includes the path in brackets.
TEST(PngCreate, FailuresReturnNullWithTheirMessage) {
    TempDir dir;
    std::string missing = dir.file("missing.png");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Png_create(missing.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Failed to open image file [" + missing + "]\n");

    // Not a PNG, and a PNG cut short in its image data.
    std::string text = dir.file("text.png");
    FILE* f = fopen(text.c_str(), "wb");
    fputs("this is not a picture\n", f);
    fclose(f);
    std::string cut = dir.file("cut.png");
    write_png(cut, rgb_picture(false, false, false));
    // The file is opened only to measure its length; truncate then drops the last 20 bytes.
    FILE* c = fopen(cut.c_str(), "r+b");
    fseek(c, 0, SEEK_END);
    long len = ftell(c);
    fclose(c);
    ASSERT_EQ(truncate(cut.c_str(), len - 20), 0);
    for (const std::string& bad : {text, cut}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Png_create(bad.c_str()), nullptr) << bad;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERR: Failed png_jmpbuf\n"), std::string::npos) << err;
    }
}

TEST(PngDelete, NullReturnsZero) { EXPECT_EQ(Png_delete(nullptr), 0); }

// A picture made in memory: pixel (x, y) has colour f(x, y).
PngPtr picture(int w, int h, uint32_t (*f)(int, int)) {
    // calloc zeroes every field not set below, so the picture is built in memory without the
    // decoder.
    Png_Object* p = static_cast<Png_Object*>(calloc(1, sizeof(Png_Object)));
    p->width = w;
    p->height = h;
    p->red = static_cast<uint8_t*>(malloc(size_t(w) * h));
    p->green = static_cast<uint8_t*>(malloc(size_t(w) * h));
    p->blue = static_cast<uint8_t*>(malloc(size_t(w) * h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = f(x, y);
            p->red[y * w + x] = uint8_t(c >> 16);
            p->green[y * w + x] = uint8_t(c >> 8);
            p->blue[y * w + x] = uint8_t(c);
        }
    return PngPtr(p);
}

// Distinct colours per source pixel, so a misplaced pixel shows.
uint32_t gradient(int x, int y) { return uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x40; }

// Keeps the top 5, 6 and 5 bits. gradient(1, 1) = 0x080840 gives r 1, g 2, b 8, which packs as
// 0x0848.
uint16_t rgb565_of(uint32_t c) { return uint16_t((c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31)); }

TEST(PngShow, Rgb565PixelsLandAtTheirPlace) {
    PngPtr p = picture(3, 2, gradient);
    BufferPtr b = make_buffer(6, 4, ColorSpace_RGB565, 0xEE);
    // Placed at (1, 1), the 3 x 2 picture covers x 1..3 and y 1..2. Every other pixel keeps the
    // fill, read as 0xEEEE.
    Png_show(p.get(), 1, 1, b.get());
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) {
            bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(rgb565_at(b.get(), x, y), in ? rgb565_of(gradient(x - 1, y - 1)) : 0xEEEE) << x << "," << y;
        }
}

// The same red pixels at x0 = 2 and x0 = 3 give Cb 90 on even and Cr 240 on odd buffer columns. So
// chroma follows the buffer column's parity, not the picture column's, while luma is 82 on both
// and row 0 stays untouched.
TEST(PngShow, YuvTakesCbOnEvenAndCrOnOddBufferColumns) {
    PngPtr p = picture(2, 1, [](int, int) { return 0xFF0000u; });
    for (int x0 : {2, 3}) {
        BufferPtr b = make_buffer(6, 2, ColorSpace_YUV422PSEMI, 0);
        Png_show(p.get(), x0, 1, b.get());
        for (int x = x0; x < x0 + 2; x++) {
            EXPECT_EQ(luma_at(b.get(), x, 1), 82);
            EXPECT_EQ(chroma_at(b.get(), x, 1), (x & 1) ? 240 : 90) << "column " << x;
        }
        EXPECT_EQ(luma_at(b.get(), x0, 0), 0);
    }
}

// Whatever the position, only the part of the picture over the buffer is
// written, at the right place; the buffers are exactly sized, so a write
// outside shows under AddressSanitizer.
TEST(PngShow, ClippedAtEveryEdge) {
    // The spots cover partial overlap at each corner and side, placement just outside (W, H, -PW,
    // -PH), and offsets far enough out that x + width could overflow int.
    const int W = 16, H = 10, PW = 7, PH = 5;
    PngPtr p = picture(PW, PH, gradient);
    const int spots[][2] = {{W - 3, H - 2}, {W - 1, 0}, {0, H - 1}, {-4, -3}, {-6, 7}, {12, -4}, {W, 0},
                            {0, H},         {-PW, 0},  {3, -PH}, {-1000000, 5}, {2000000000, 2000000000}};
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI}) {
        for (auto& s : spots) {
            BufferPtr b = make_buffer(W, H, cs, 0x77);
            Png_show(p.get(), s[0], s[1], b.get());
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    int px = x - s[0], py = y - s[1];
                    bool in = px >= 0 && px < PW && py >= 0 && py < PH;
                    if (cs == ColorSpace_RGB565)
                        ASSERT_EQ(rgb565_at(b.get(), x, y), in ? rgb565_of(gradient(px, py)) : 0x7777)
                            << s[0] << "," << s[1] << " at " << x << "," << y;
                    else
                        ASSERT_EQ(luma_at(b.get(), x, y) != 0x77, in) << s[0] << "," << s[1] << " at " << x << "," << y;
                }
        }
    }
}

TEST(PngBitblt, CopiesTheRectangleCutAtPictureAndBufferEdges) {
    PngPtr p = picture(6, 4, gradient);
    BufferPtr b = make_buffer(8, 6, ColorSpace_RGB565, 0);
    // 10 x 10 from (4, 1) is cut to the picture's 2 x 3; placed at (7, 4)
    // it is cut again to 1 x 2 by the buffer.
    Png_Bitblt(p.get(), 7, 4, 10, 10, 4, 1, b.get());
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            bool in = x == 7 && (y == 4 || y == 5);
            EXPECT_EQ(rgb565_at(b.get(), x, y), in ? rgb565_of(gradient(4, y - 3)) : 0) << x << "," << y;
        }
    // A source rectangle starting before the picture reads nothing outside it.
    BufferPtr c = make_buffer(8, 6, ColorSpace_RGB565, 0);
    // The source rectangle covers x -2..1 and y -1..2, of which only picture x 0..1 and y 0..2
    // exist. Those pixels land where the uncut rectangle would put them, at buffer x 2..3 and y
    // 1..3.
    Png_Bitblt(p.get(), 0, 0, 4, 4, -2, -1, c.get());
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            bool in = x >= 2 && x < 4 && y >= 1 && y < 4;
            EXPECT_EQ(rgb565_at(c.get(), x, y), in ? rgb565_of(gradient(x - 2, y - 1)) : 0) << x << "," << y;
        }
}

// Chroma follows the buffer column even for an odd source column.
TEST(PngBitblt, OddSourceColumnKeepsChromaOfTheBufferColumn) {
    PngPtr p = picture(4, 1, [](int, int) { return 0xFF0000u; });
    BufferPtr b = make_buffer(4, 1, ColorSpace_YUV422PSEMI, 0);
    // Copying 3 columns from source column 1 into buffer columns 0..2 gives 90 (even), 240 (odd),
    // 90 (even), although the source columns are 1, 2, 3.
    Png_Bitblt(p.get(), 0, 0, 3, 1, 1, 0, b.get());
    EXPECT_EQ(chroma_at(b.get(), 0, 0), 90);
    EXPECT_EQ(chroma_at(b.get(), 1, 0), 240);
    EXPECT_EQ(chroma_at(b.get(), 2, 0), 90);
}

// A null picture, a null buffer and a UYVY buffer all leave memory unchanged. Only the UYVY case
// prints the format message, once for Png_show and once for Png_Bitblt.
TEST(PngShow, NullPictureOrOtherFormatDrawsNothing) {
    BufferPtr b = make_buffer(4, 4, ColorSpace_RGB565, 0x33);
    std::vector<uint8_t> before = bytes_of(b.get());
    Png_show(nullptr, 0, 0, b.get());
    Png_Bitblt(nullptr, 0, 0, 4, 4, 0, 0, b.get());
    EXPECT_EQ(bytes_of(b.get()), before);

    PngPtr p = picture(2, 2, gradient);
    Png_show(p.get(), 0, 0, nullptr);
    std::vector<int8_t> mem(32, 0x33);
    // A hand-made 4 x 4 buffer with an 8-byte line in a colour space the drawing code does not
    // handle.
    Buffer_Object uyvy{mem.data(), 32, {0, 0, 4, 4, 8}, ColorSpace_UYVY, false};
    for (int i = 0; i < 2; i++) {
        testing::internal::CaptureStderr();
        if (i == 0)
            Png_show(p.get(), 0, 0, &uyvy);
        else
            Png_Bitblt(p.get(), 0, 0, 2, 2, 0, 0, &uyvy);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERR: Png_show() not supporting image color format\n");
    }
    EXPECT_EQ(std::vector<int8_t>(32, 0x33), mem);
}

// A buffer whose memory is shorter than its dimensions claim is written
// only within its memory.
TEST(PngShow, StaysWithinTheBufferMemory) {
    PngPtr p = picture(8, 8, gradient);
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI}) {
        // The memory holds only 3 of the 8 declared rows: 3 lines of 16 bytes in RGB565, and 3
        // luma plus 3 chroma lines of 8 bytes in YUV.
        const int32_t size = cs == ColorSpace_RGB565 ? 3 * 16 : 2 * 3 * 8; // 3 of 8 rows
        int8_t* mem = static_cast<int8_t*>(malloc(size_t(size)));
        memset(mem, 0, size_t(size));
        Buffer_Object b{mem, size, {0, 0, 8, 8, cs == ColorSpace_RGB565 ? 16 : 8}, cs, false};
        Png_show(p.get(), 0, 0, &b);
        Png_show(p.get(), 0, 2, &b);
        // The draw at row 2 reaches the last row the memory holds, so its last byte must have been
        // written rather than the draw stopping early or running past the end.
        EXPECT_NE(mem[size - 1], 0);
        free(mem);
    }
}

} // namespace
