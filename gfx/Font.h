// Font - one TrueType face opened through FreeType, with the Unicode map.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

// The face keeps per-call state (size, transform) that every Text routine
// sets anew, so one font must not be used by two threads at once.
struct Font_Object {
    FT_Library library;
    FT_Face face;
};
typedef struct Font_Object* Font_Handle;

// Opens face 0 of the TrueType file at path. Null after a message.
Font_Handle Font_create(const char* path);

// Releases the face, its library and the record. Null is allowed. 0.
int Font_delete(Font_Handle h);
