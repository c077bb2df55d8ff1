// Screen - filling and clearing rectangles of display buffers, and the
// buffer access shared by the graphics units.
#pragma once

#include <stdint.h>
#include <string.h>

#include "platform/dmai.h"

// Where the pixels of a display buffer are, clipped to its memory: the
// width and height are those of the buffer, reduced if its line length or
// size could not hold them, so that every (x, y) with 0 <= x < width and
// 0 <= y < height lies inside the buffer.
struct Screen_Target {
    ColorSpace_Type colorSpace;
    int width;
    int height;
    int lineLength;
    uint8_t* pixels; // RGB565 words, or the luma plane
    uint8_t* chroma; // YUV 4:2:2 semi-planar: the chroma plane; else null
};

// Fills t for an RGB565 or YUV 4:2:2 semi-planar buffer. -1 for a null
// buffer, a buffer without memory or any other colour space.
int Screen_target(Buffer_Handle b, Screen_Target* t);

// The part of [start, start + len) that lies in [0, limit), as
// [*first, *end); empty when *first >= *end. Safe for any int inputs.
static inline void Screen_clip(int start, int len, int limit, int64_t* first, int64_t* end) {
    int64_t a = start, e = static_cast<int64_t>(start) + (len > 0 ? len : 0);
    *first = a < 0 ? 0 : a;
    *end = e > limit ? limit : e;
}

// Stores one RGB565 word at any address (lines need not be word aligned).
static inline void Screen_put16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }
static inline uint16_t Screen_get16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Fills the rectangle with two display colours alternating by column (the
// even colour on the rectangle's first column).
void Screen_fill(Buffer_Handle b, int x, int y, int width, int height, int evenColor, int oddColor);

// Fills the rectangle with the format's clear value: black (0) in RGB565,
// luma 0 and chroma 128 in YUV 4:2:2 semi-planar.
void Screen_clear(Buffer_Handle b, int x, int y, int width, int height);
