// Convert - per-pixel colour conversion from 0xRRGGBB into the encodings of
// the display buffers, through lookup tables built once per process.
#pragma once

#include <stdint.h>

// Conversion types of Convert_execute.
enum {
    Convert_YUV422 = 1, // luma * 256 + chroma (Cb on even, Cr on odd columns)
    Convert_RGB565 = 2,
    Convert_2BIT = 3,   // top two bits of the blue byte
};

// Top five, six and two bits of a byte; filled by Convert_init, never freed.
extern uint8_t _8to5bit[256];
extern uint8_t _8to6bit[256];
extern uint8_t _8to2bit[256];

// Builds the tables unless they are built already (cheap to call often,
// safe from several threads).
void Convert_init(void);

// The converted value of colour 0xRRGGBB, or -1 (with a message) for an
// unknown type. odd selects Cr instead of Cb for Convert_YUV422.
int Convert_execute(int type, unsigned int color, int odd);

// A row of n pixels from planar red, green and blue samples into RGB565
// words at out (any alignment), the same words as Convert_rgb565 gives.
// Plain arithmetic instead of the tables, so that the compiler vectorises it.
void Convert_rowRGB565(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int n, uint8_t* out);

// A row of n pixels into YUV 4:2:2 luma and chroma bytes, the same bytes as
// Convert_execute(Convert_YUV422, ...) gives; firstOdd tells whether the
// row's first pixel lands on an odd column (Cr) or an even one (Cb).
void Convert_rowYUV422(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int n, int firstOdd,
                       uint8_t* luma, uint8_t* chroma);

// The RGB565 word of one pixel; the tables must be built.
static inline uint16_t Convert_rgb565(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>(_8to5bit[r] << 11 | _8to6bit[g] << 5 | _8to5bit[b]);
}
