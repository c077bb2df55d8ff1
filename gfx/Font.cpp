// Font - FreeType face lifetime.
#include "gfx/Font.h"

#include <stdio.h>
#include <stdlib.h>

#include "gfx/GlyphCache.h"

// calloc zeroes the record, so library, face and glyphs start null and uncached starts 0, which
// means the cache is on. Each failing step below falls through to Font_delete, which releases only
// the parts that were made.
Font_Handle Font_create(const char* path) {
    Font_Object* f = static_cast<Font_Object*>(calloc(1, sizeof(Font_Object)));
    if (f == nullptr) {
        fprintf(stderr, "ERR: Failed to allocate space for Font Object\n");
        return nullptr;
    }
    if (FT_Init_FreeType(&f->library) != 0) {
        fprintf(stderr, "ERR: Failed to intialize freetype library\n");
        f->library = nullptr;
    } else if (path == nullptr || FT_New_Face(f->library, path, 0, &f->face) != 0) {
        fprintf(stderr, "ERR: Failed to load font %s\n", path != nullptr ? path : "(null)");
        f->face = nullptr;
    } else if (FT_Select_Charmap(f->face, FT_ENCODING_UNICODE) != 0) {
        fprintf(stderr, "ERR: Invalid charmap [%d]\n", static_cast<int>(FT_ENCODING_UNICODE));
    } else {
        return f;
    }
    // Reached only after a failure. Font_delete frees the library and face only when they are
    // non-null, and glyphs is still null here.
    Font_delete(f);
    return nullptr;
}

int Font_delete(Font_Handle h) {
    if (h == nullptr)
        return 0;
    GlyphCache_delete(h->glyphs);
    if (h->face != nullptr)
        FT_Done_Face(h->face);
    if (h->library != nullptr)
        FT_Done_FreeType(h->library);
    free(h);
    return 0;
}

void Font_setGlyphCache(Font_Handle h, int on) {
    if (h == nullptr)
        return;
    // Turning the cache on makes nothing here: glyph_at in Text.cpp creates the cache at the next
    // drawing when glyphs is null.
    h->uncached = on ? 0 : 1;
    if (!on) {
        GlyphCache_delete(h->glyphs);
        // Nulled so that Font_delete, or a later glyph_at after the cache is turned back on, never
        // reaches the freed cache.
        h->glyphs = nullptr;
    }
}
