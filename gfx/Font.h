// Font - one TrueType face opened through FreeType, with the Unicode map.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

struct GlyphCache;

// The face keeps per-call state (size, transform) that every Text routine
// sets anew, and the glyphs Text rendered with it (gfx/GlyphCache.h), so
// one font must not be used by two threads at once.
struct Font_Object {
    FT_Library library;
    FT_Face face;
    GlyphCache* glyphs; // made by the first drawing; null until then
    int uncached;       // 1: every drawing renders its glyphs afresh (tests, benchmarks)
};
typedef struct Font_Object* Font_Handle;

// Opens face 0 of the TrueType file at path. Null after a message.
Font_Handle Font_create(const char* path);

// Releases the face, its library, its glyphs and the record. Null is
// allowed. 0.
int Font_delete(Font_Handle h);

// Whether the Text routines keep and reuse this font's rendered glyphs (1,
// the default) or render every glyph afresh on every call (0). Both draw
// the same pixels. Turning the cache off empties it.
void Font_setGlyphCache(Font_Handle h, int on);
