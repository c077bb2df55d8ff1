// Convert - colour conversion tables and the BT.601 integer transform.
#include "gfx/Convert.h"

#include <stdio.h>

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
