// Png - PNG pictures decoded once into planar 8-bit RGB and drawn into
// display buffers (RGB565 or YUV 4:2:2 semi-planar) by rows.
#pragma once

#include <stdint.h>

#include "platform/dmai.h"

// A decoded picture; the three planes hold width * height samples each,
// rows back to back. Made by Png_create, released by Png_delete.
struct Png_Object {
    int width;
    int height;
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
    // The picture in YUV 4:2:2, made at its first drawing into such a
    // buffer (3 bytes a pixel: luma, then the chroma of a picture drawn
    // from an even buffer column, then from an odd one), so that later
    // drawings copy rows; null until then. The planes above must not change
    // once the picture was drawn so. Set and read atomically.
    uint8_t* yuv;
};
typedef struct Png_Object* Png_Handle;

// Limits of a picture; larger ones are refused (libpng reports which).
enum {
    Png_MAX_ROWS = 800,     // the row table of the decoder
    Png_MAX_COLUMNS = 8192, // keeps one decode within a few tens of MB
};

// Decodes the PNG file at path (palette, grey, RGB, with or without alpha,
// any bit depth; alpha is dropped, 16-bit samples keep their high byte).
// Null after a message on any failure.
Png_Handle Png_create(const char* path);

// Frees the planes and the object. Null is allowed. Returns 0.
int Png_delete(Png_Handle h);

// Draws the whole picture with its top-left corner at buffer pixel (x, y),
// cut at the buffer's edges. A null picture or buffer draws nothing.
void Png_show(Png_Handle h, int x, int y, Buffer_Handle b);

// Draws the picture's rectangle at (srcX, srcY) of width x height (cut at
// the picture's edges) with its top-left corner at buffer pixel (dstX, dstY).
// In YUV 4:2:2 the chroma byte of a pixel is Cb or Cr by the parity of the
// buffer column it lands in, also for an odd srcX (so the colours never swap).
void Png_Bitblt(Png_Handle h, int dstX, int dstY, int width, int height, int srcX, int srcY, Buffer_Handle b);
