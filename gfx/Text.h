// Text - single-byte strings rendered with a Font into display buffers
// (RGB565 or YUV 4:2:2 semi-planar). Each byte is taken as a Unicode code
// point (ASCII and Latin-1 map to themselves).
//
// size is in points at 100 dpi (one em = size * 100 / 72 pixels); (x, y)
// is the start of the baseline: x the pen's first column, y the baseline
// row. Only each glyph's bitmap box is touched, cut at the buffer's edges.
// Colours are display colours in the buffer's own encoding. The drawing
// routines return 0, or -1 (after a message) for any other buffer format;
// a glyph that cannot be loaded or rendered ends the string early with a
// message, keeping what was drawn.
#pragma once

#include "gfx/Font.h"
#include "platform/dmai.h"

// Adds the text's grey coverage to the pixels (OR in RGB565, the larger
// luma in YUV; chroma untouched).
int Text_show(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b);

// As Text_show with the coverage masked by mask (bits of the buffer colour).
int Text_showUsrColor(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int mask);

// Sets each glyph box, and 4 more columns right of it, to background, then
// puts the grey coverage where it is not 0.
int Text_showFillBg(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int background);

// Sets every pixel of each glyph box to color, inked or not: erases what an
// earlier call with the same string, size and position drew.
int Text_hide(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int color);

// Width = sum over the glyphs of their bitmap width + 1; height = the
// tallest glyph bitmap. Returns 0 (-1 for a null font or outputs).
int Text_stringSize(Font_Handle font, const char* text, int size, int* width, int* height);
