// Screen - rectangle fill and clear for RGB565 and YUV 4:2:2 semi-planar.
#include "gfx/Screen.h"

// For RGB565, a line length of 1280 bytes and a size of 1280*480 give maxW 640 and maxH 480. For
// YUV 4:2:2, the luma plane is the first half of the memory and the chroma plane the second half.
// So a line length of 720 and a size of 720*480*2 put chroma at byte 345600, with maxH 480.
int Screen_target(Buffer_Handle b, Screen_Target* t) {
    if (b == nullptr || t == nullptr)
        return -1;
    BufferGfx_Dimensions dim{};
    if (BufferGfx_getDimensions(b, &dim) < 0)
        return -1;
    int8_t* mem = Buffer_getUserPtr(b);
    int64_t size = Buffer_getSize(b);
    int64_t line = dim.lineLength;
    // A zero or negative line length or size is refused here, before the divisions by line below.
    if (mem == nullptr || size <= 0 || line <= 0 || dim.width <= 0 || dim.height <= 0)
        return -1;
    t->colorSpace = BufferGfx_getColorSpace(b);
    t->lineLength = dim.lineLength;
    t->pixels = reinterpret_cast<uint8_t*>(mem);
    t->chroma = nullptr;
    int64_t maxW, maxH;
    switch (t->colorSpace) {
    case ColorSpace_RGB565:
        maxW = line / 2;
        maxH = size / line;
        break;
    case ColorSpace_YUV422PSEMI:
        maxW = line;
        maxH = size / 2 / line;
        t->chroma = t->pixels + size / 2;
        break;
    default:
        return -1;
    }
    // The reported dimensions are cut to what the memory can hold, so callers may index any point
    // inside width x height.
    t->width = static_cast<int>(dim.width < maxW ? dim.width : maxW);
    t->height = static_cast<int>(dim.height < maxH ? dim.height : maxH);
    return 0;
}

namespace {
// The buffer and the part of the rectangle inside it; -1 when none is.
int target_rect(Buffer_Handle b, int x, int y, int width, int height, Screen_Target* t, int64_t* x0, int64_t* x1,
                int64_t* y0, int64_t* y1) {
    if (Screen_target(b, t) < 0)
        return -1;
    Screen_clip(x, width, t->width, x0, x1);
    Screen_clip(y, height, t->height, y0, y1);
    // -1 covers both an unusable buffer and a rectangle that lies wholly outside it; callers
    // simply draw nothing.
    return *x0 < *x1 && *y0 < *y1 ? 0 : -1;
}
} // namespace

void Screen_fill(Buffer_Handle b, int x, int y, int width, int height, int evenColor, int oddColor) {
    Screen_Target t;
    int64_t x0, x1, y0, y1;
    if (target_rect(b, x, y, width, height, &t, &x0, &x1, &y0, &y1) < 0)
        return;
    for (int64_t r = y0; r < y1; r++) {
        uint8_t* row = t.pixels + r * t.lineLength;
        for (int64_t c = x0; c < x1; c++) {
            // the pattern starts at the rectangle's edge, clipped or not
            int color = ((c - x) & 1) ? oddColor : evenColor;
            if (t.colorSpace == ColorSpace_RGB565) {
                Screen_put16(row + 2 * c, static_cast<uint16_t>(color));
            } else {
                // In YUV, the colour's high byte is the luma and its low byte the chroma.
                row[c] = static_cast<uint8_t>(color >> 8);
                t.chroma[r * t.lineLength + c] = static_cast<uint8_t>(color);
            }
        }
    }
}

void Screen_clear(Buffer_Handle b, int x, int y, int width, int height) {
    Screen_Target t;
    int64_t x0, x1, y0, y1;
    if (target_rect(b, x, y, width, height, &t, &x0, &x1, &y0, &y1) < 0)
        return;
    for (int64_t r = y0; r < y1; r++) {
        uint8_t* row = t.pixels + r * t.lineLength;
        if (t.colorSpace == ColorSpace_RGB565) {
            // RGB565 takes 2 bytes per pixel, so both the start and the byte count are doubled.
            memset(row + 2 * x0, 0, static_cast<size_t>(2 * (x1 - x0)));
        } else {
            memset(row + x0, 0, static_cast<size_t>(x1 - x0));
            // Chroma 128 is neutral (no colour), so the cleared area is black.
            memset(t.chroma + r * t.lineLength + x0, 128, static_cast<size_t>(x1 - x0));
        }
    }
}
