// GlyphCache - the rendered glyphs of one face, kept so that text drawn
// again and again (the status overlay redraws its fields 20 times a
// second) costs copies of coverage, not FreeType renders.
//
// A glyph is kept per character size, character and the pen's position
// within its pixel (the 1/64 fraction in x and y): a glyph rendered with
// the pen at a whole pixel plus that fraction is the same bitmap, moved by
// whole pixels, wherever the pen stands, so drawing from the cache gives
// the pixels of a fresh render byte for byte. The cache is bounded: when
// it is full it is emptied and fills again. Like the face it belongs to,
// it must not be used by two threads at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

// One rendered glyph, placed relative to the pen's whole-pixel position.
struct GlyphImage {
    int left = 0;  // first bitmap column minus the pen's whole-pixel column
    int top = 0;   // FreeType's bitmap top (rows above the baseline) minus the pen's whole-pixel row
    int width = 0; // bitmap columns
    int rows = 0;  // bitmap rows
    long advanceX = 0; // pen advance, 1/64 pixel
    long advanceY = 0;
    std::vector<uint8_t> coverage; // rows * width, 0 (no ink) to 255
    // The grey of each coverage value in a buffer format, filled by the
    // text renderer when it first draws the glyph in that format: RGB565;
    // YUV 4:2:2 with the glyph's first column on an even / an odd buffer
    // column (luma * 256 + chroma).
    std::array<std::vector<uint16_t>, 3> grey;
};

enum { GLYPH_GREY_RGB565 = 0, GLYPH_GREY_YUV_EVEN = 1, GLYPH_GREY_YUV_ODD = 2 };

// What identifies a rendered glyph: character size, character byte, the
// pen's fractions (0..63) within its pixel.
uint64_t GlyphCache_key(int size, unsigned char ch, unsigned fracX, unsigned fracY);

struct GlyphCache;

// An empty cache holding up to `capacity` glyphs (0: the default, 256).
GlyphCache* GlyphCache_create(size_t capacity);
void GlyphCache_delete(GlyphCache* c);
// The glyph of `key`, or null.
GlyphImage* GlyphCache_find(GlyphCache* c, uint64_t key);
// Keeps `image` under `key` and returns where it is kept. When the cache
// is full it is emptied first: glyphs returned before are gone.
GlyphImage* GlyphCache_add(GlyphCache* c, uint64_t key, GlyphImage&& image);

struct GlyphCacheStats {
    size_t glyphs;  // kept now
    size_t hits;    // finds that found
    size_t renders; // glyphs added (each one a FreeType render)
    size_t emptied; // times the cache was full and emptied
};
GlyphCacheStats GlyphCache_stats(const GlyphCache* c);
