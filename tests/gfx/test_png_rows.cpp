// Pictures drawn by rows give the same bytes as the conversion of every
// pixel on its own (Convert_execute, the per-pixel reference): for every
// generated picture, for every colour value, at odd and even columns and
// cut at every edge.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "app/menus/button_tables.h"
#include "gfx/Convert.h"
#include "gfx/Png.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// What the pixel-by-pixel drawing writes for Png_Bitblt(p, dx, dy, w, h,
// sx, sy, b) into a copy of b's bytes.
std::vector<uint8_t> reference(const Png_Object* p, int dx, int dy, int w, int h, int sx, int sy, Buffer_Handle b) {
    Convert_init();
    std::vector<uint8_t> out = bytes_of(b);
    BufferGfx_Dimensions d{};
    BufferGfx_getDimensions(b, &d);
    const bool rgb = BufferGfx_getColorSpace(b) == ColorSpace_RGB565;
    const size_t chroma = out.size() / 2;
    for (int64_t py = sy; py < int64_t(sy) + h; py++)
        for (int64_t px = sx; px < int64_t(sx) + w; px++) {
            const int64_t bx = dx + (px - sx), by = dy + (py - sy);
            if (px < 0 || py < 0 || px >= p->width || py >= p->height || bx < 0 || by < 0 || bx >= d.width ||
                by >= d.height)
                continue;
            const uint32_t c = png_pixel(p, int(px), int(py));
            if (rgb) {
                const uint16_t v = uint16_t(Convert_execute(Convert_RGB565, c, 0));
                memcpy(&out[size_t(by * d.lineLength + 2 * bx)], &v, 2);
            } else {
                const int v = Convert_execute(Convert_YUV422, c, int(bx & 1));
                out[size_t(by * d.lineLength + bx)] = uint8_t(v >> 8);
                out[chroma + size_t(by * d.lineLength + bx)] = uint8_t(v);
            }
        }
    return out;
}

PngPtr load(const char* path) { return PngPtr(Png_create((std::string(DVR_SHARE_DIR) + "/" + path).c_str())); }

const ColorSpace_Type kSpaces[] = {ColorSpace_RGB565, ColorSpace_YUV422PSEMI};

TEST(PngRows, EveryGeneratedPictureAtEvenAndOddColumnsAndCut) {
    std::set<std::string> paths = {BackgroundPicture.path};
    for (const MenuScreenPictures& s : MenuScreens) {
        paths.insert(s.title->path);
        for (int i = 0; s.buttons[i].path != nullptr; i++)
            paths.insert(s.buttons[i].path);
    }
    ASSERT_GT(paths.size(), 100u);
    for (const std::string& path : paths) {
        PngPtr p = load(path.c_str());
        ASSERT_NE(p, nullptr) << path;
        // A buffer a little larger than the picture: at even and odd
        // columns, and cut at the right edge.
        for (ColorSpace_Type cs : kSpaces)
            for (int x : {0, 1, 3 + p->width / 2}) {
                BufferPtr b = make_buffer(p->width + 3, p->height + 1, cs, 0x5A);
                const std::vector<uint8_t> want = reference(p.get(), x, 1, p->width, p->height, 0, 0, b.get());
                Png_show(p.get(), x, 1, b.get());
                ASSERT_TRUE(bytes_of(b.get()) == want) << path << " at x " << x << " in " << cs;
            }
    }
}

// 256 x 256 pixels: every red with every green, blue running through all
// values along the diagonals, so every sample value meets both parities.
PngPtr every_value() {
    Png_Object* p = static_cast<Png_Object*>(calloc(1, sizeof(Png_Object)));
    p->width = 256;
    p->height = 256;
    p->red = static_cast<uint8_t*>(malloc(256 * 256));
    p->green = static_cast<uint8_t*>(malloc(256 * 256));
    p->blue = static_cast<uint8_t*>(malloc(256 * 256));
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            p->red[y * 256 + x] = uint8_t(x);
            p->green[y * 256 + x] = uint8_t(y);
            p->blue[y * 256 + x] = uint8_t(x * 7 + y * 3);
        }
    return PngPtr(p);
}

TEST(PngRows, EveryColourValueAtBothParities) {
    PngPtr p = every_value();
    for (ColorSpace_Type cs : kSpaces)
        for (int x : {0, 1}) {
            BufferPtr b = make_buffer(258, 256, cs, 0);
            const std::vector<uint8_t> want = reference(p.get(), x, 0, 256, 256, 0, 0, b.get());
            Png_show(p.get(), x, 0, b.get());
            ASSERT_TRUE(bytes_of(b.get()) == want) << "x " << x << " in " << cs;
        }
}

// Rectangles of odd and even source and buffer columns and widths (the
// vector loops' remainders), cut at each edge of picture and buffer.
TEST(PngRows, RectanglesCutAtEveryEdgeWithOddColumns) {
    PngPtr p = every_value();
    struct Case {
        int dx, dy, w, h, sx, sy;
    };
    const Case cases[] = {
        {0, 0, 1, 1, 0, 0},        {1, 0, 1, 1, 3, 0},       {3, 2, 17, 5, 5, 9},       {2, 2, 33, 3, 1, 0},
        {-7, -3, 40, 20, 0, 0},    {90, 60, 40, 20, 0, 0},   {-5, 1, 31, 2, 250, 254},  {10, 10, 300, 300, -20, -20},
        {99, 0, 15, 4, 241, 100},  {0, 63, 100, 100, 77, 1}, {-1000000, 5, 64, 4, 0, 0}, {5, 5, 0, 4, 0, 0},
    };
    for (ColorSpace_Type cs : kSpaces)
        for (const Case& c : cases) {
            BufferPtr b = make_buffer(101, 64, cs, 0x33);
            const std::vector<uint8_t> want = reference(p.get(), c.dx, c.dy, c.w, c.h, c.sx, c.sy, b.get());
            Png_Bitblt(p.get(), c.dx, c.dy, c.w, c.h, c.sx, c.sy, b.get());
            ASSERT_TRUE(bytes_of(b.get()) == want)
                << c.dx << "," << c.dy << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy << " in " << cs;
        }
}

} // namespace
