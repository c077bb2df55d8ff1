// Convert - colour conversion tables and the BT.601 integer transform.
#include "gfx/Convert.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

uint8_t _8to5bit[256];
uint8_t _8to6bit[256];
uint8_t _8to2bit[256];

namespace {
std::once_flag s_tablesOnce;

void build_tables() {
    for (int i = 0; i < 256; i++) {
        _8to5bit[i] = static_cast<uint8_t>(i >> 3);
        _8to6bit[i] = static_cast<uint8_t>(i >> 2);
        _8to2bit[i] = static_cast<uint8_t>(i >> 6);
    }
}

// Floor division by 256, also for negative sums (chroma of saturated
// colours goes below zero before the offset).
int shr8(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

int yuv422(int r, int g, int b, int odd) {
    int y = shr8(66 * r + 129 * g + 25 * b + 128) + 16;
    int c = odd ? shr8(112 * r - 94 * g - 18 * b + 128) + 128
                : shr8(-38 * r - 74 * g + 112 * b + 128) + 128;
    return (y & 0xff) << 8 | (c & 0xff);
}
} // namespace

// The drawing threads (overlay, screens) may be the first to draw at the
// same time, so the one-time build is guarded rather than checked by hand.
void Convert_init(void) { std::call_once(s_tablesOnce, build_tables); }

int Convert_execute(int type, unsigned int color, int odd) {
    int r = (color >> 16) & 0xff;
    int g = (color >> 8) & 0xff;
    int b = color & 0xff;
    switch (type) {
    case Convert_YUV422:
        return yuv422(r, g, b, odd);
    case Convert_RGB565:
        return Convert_rgb565(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    case Convert_2BIT:
        return _8to2bit[b];
    default:
        fprintf(stderr, "ERR: Conversion not implemented yet\n");
        return -1;
    }
}

// The loops below are built for the vectoriser (see gfx/CMakeLists.txt):
// no tables, no calls, restrict pointers, one pixel per iteration. An
// arithmetic right shift is the floor division by 256 of shr8.
void Convert_rowRGB565(const uint8_t* __restrict red, const uint8_t* __restrict green,
                       const uint8_t* __restrict blue, int n, uint8_t* __restrict out) {
    for (int i = 0; i < n; i++) {
        const uint16_t v = static_cast<uint16_t>((red[i] >> 3) << 11 | (green[i] >> 2) << 5 | blue[i] >> 3);
        memcpy(out + 2 * i, &v, sizeof v);
    }
}

namespace {
// The three sums of one pixel; each fits 16 bits (luma's unsigned,
// chroma's signed), so that the vector lanes are 16 bits wide.
inline uint8_t luma_of(int r, int g, int b) {
    return static_cast<uint8_t>((static_cast<uint16_t>(66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline uint8_t cb_of(int r, int g, int b) {
    return static_cast<uint8_t>((static_cast<int16_t>(-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline uint8_t cr_of(int r, int g, int b) {
    return static_cast<uint8_t>((static_cast<int16_t>(112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}
} // namespace

void Convert_rowYUV422(const uint8_t* __restrict red, const uint8_t* __restrict green,
                       const uint8_t* __restrict blue, int n, int firstOdd, uint8_t* __restrict luma,
                       uint8_t* __restrict chroma) {
    int i = 0;
    if (firstOdd && n > 0) { // a first pixel on an odd column takes Cr
        luma[0] = luma_of(red[0], green[0], blue[0]);
        chroma[0] = cr_of(red[0], green[0], blue[0]);
        i = 1;
    }
    // Pairs from an even column on: Cb, then Cr.
    const int pairs = (n - i) / 2;
    const uint8_t *r = red + i, *g = green + i, *b = blue + i;
    uint8_t *y = luma + i, *c = chroma + i;
    for (int k = 0; k < pairs; k++) {
        const int e = 2 * k, o = 2 * k + 1;
        y[e] = luma_of(r[e], g[e], b[e]);
        y[o] = luma_of(r[o], g[o], b[o]);
        c[e] = cb_of(r[e], g[e], b[e]);
        c[o] = cr_of(r[o], g[o], b[o]);
    }
    i += 2 * pairs;
    if (i < n) { // a last pixel on an even column
        luma[i] = luma_of(red[i], green[i], blue[i]);
        chroma[i] = cb_of(red[i], green[i], blue[i]);
    }
}
