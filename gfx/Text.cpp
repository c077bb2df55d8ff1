// Text - glyph rendering through FreeType and per-pixel rules per routine.
//
// Rendered glyphs are kept in the font's glyph cache (gfx/GlyphCache.h),
// so text drawn again costs only the per-pixel rules; with the cache off
// (Font_setGlyphCache) every call loads and renders its glyphs afresh.
// Both ways draw the same bytes.
#include "gfx/Text.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "gfx/Convert.h"
#include "gfx/GlyphCache.h"
#include "gfx/Screen.h"

namespace {

enum TextRule { RULE_SHOW, RULE_USRCOLOR, RULE_HIDE, RULE_FILLBG };

// Columns right of each glyph box that Text_showFillBg also clears.
constexpr int kFillBgExtra = 4;
// Pen positions further out than this cannot bring a glyph of a short
// string onto any buffer; keeping within it keeps FreeType's 26.6
// coordinates from overflowing on 32-bit targets.
constexpr int kMaxPos = 1 << 22;

struct TextPass {
    Screen_Target t;
    int type; // Convert_YUV422 or Convert_RGB565
    TextRule rule;
    int color; // mask, background or erase colour, per rule
};

void set_size(Font_Handle f, int size) {
    FT_F26Dot6 s = static_cast<FT_F26Dot6>(size) * 64;
    FT_Set_Char_Size(f->face, s, s, 100, 100);
}

// Loads and renders the glyph of byte ch at pen into the face's slot.
// -1 after a message.
int load_glyph(Font_Handle f, unsigned char ch, FT_Vector* pen) {
    FT_Set_Transform(f->face, nullptr, pen);
    if (FT_Load_Char(f->face, ch, FT_LOAD_DEFAULT) != 0) {
        fprintf(stderr, "ERR: Failed to load glyph for character %c\n", ch);
        return -1;
    }
    FT_GlyphSlot slot = f->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        fprintf(stderr, "ERR: Failed to render glyph for character %c\n", ch);
        return -1;
    }
    return 0;
}

// Coverage 0-255 of bitmap pixel (col, row); embedded 1-bit bitmaps count
// as full ink, other pixel modes as none.
int coverage(const FT_Bitmap& bm, unsigned row, unsigned col) {
    const unsigned char* line = bm.pitch >= 0 ? bm.buffer + static_cast<long>(row) * bm.pitch
                                              : bm.buffer + static_cast<long>(bm.rows - 1 - row) * -bm.pitch;
    switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
        return line[col];
    case FT_PIXEL_MODE_MONO:
        return (line[col >> 3] >> (7 - (col & 7)) & 1) ? 255 : 0;
    default:
        return 0;
    }
}

// The glyph of the face's slot as an image placed relative to the pen's
// whole pixel (wholeX, wholeY).
GlyphImage image_of_slot(FT_GlyphSlot slot, FT_Pos wholeX, FT_Pos wholeY) {
    GlyphImage g;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = static_cast<int>(slot->bitmap_left - wholeX);
    g.top = static_cast<int>(slot->bitmap_top - wholeY);
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    g.advanceX = slot->advance.x;
    g.advanceY = slot->advance.y;
    g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
    for (unsigned r = 0; r < bm.rows; r++)
        for (unsigned c = 0; c < bm.width; c++)
            g.coverage[static_cast<size_t>(r) * bm.width + c] = static_cast<uint8_t>(coverage(bm, r, c));
    return g;
}

// The grey v of each of the glyph's pixels in the pass's format, made on
// first use: RGB565 of coverage g is the RGB565 word of (g, g, g); in YUV
// 4:2:2 v = Convert_execute(type, g * 0x010101, parity of the buffer
// column), which depends on whether the glyph starts on an even column.
const uint16_t* grey_of(const TextPass& p, GlyphImage& g, int64_t left) {
    const int which = p.type == Convert_RGB565 ? GLYPH_GREY_RGB565 : (left & 1) ? GLYPH_GREY_YUV_ODD : GLYPH_GREY_YUV_EVEN;
    std::vector<uint16_t>& v = g.grey[static_cast<size_t>(which)];
    if (v.size() == g.coverage.size())
        return v.data();
    v.resize(g.coverage.size());
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.width; c++) {
            const size_t i = static_cast<size_t>(r) * static_cast<size_t>(g.width) + static_cast<size_t>(c);
            const uint8_t cov = g.coverage[i];
            v[i] = static_cast<uint16_t>(which == GLYPH_GREY_RGB565
                                             ? Convert_rgb565(cov, cov, cov)
                                             : Convert_execute(p.type, cov * 0x010101u, (c + which - 1) & 1));
        }
    return v.data();
}

// n RGB565 pixels from `px` set to `color`; more than a few of a colour
// whose two bytes are alike (black, white: what the overlay erases with)
// are one memset.
inline void fill_rgb565(uint8_t* px, uint16_t color, int64_t n) {
    if (n > 8 && (color >> 8) == (color & 0xff)) {
        memset(px, color & 0xff, static_cast<size_t>(n) * 2);
        return;
    }
    for (int64_t c = 0; c < n; c++)
        Screen_put16(px + 2 * c, color);
}

// One row of a glyph box in RGB565: n pixels from `px`, their greys `v`
// (null past the bitmap: the fill rule's extra columns, grey 0).
inline void row_rgb565(const TextPass& p, uint8_t* px, const uint16_t* v, int64_t n) {
    const uint16_t color = static_cast<uint16_t>(p.color);
    switch (p.rule) {
    case RULE_SHOW:
        if (v != nullptr) // grey 0 leaves a pixel as it is
            for (int64_t c = 0; c < n; c++)
                Screen_put16(px + 2 * c, static_cast<uint16_t>(Screen_get16(px + 2 * c) | v[c]));
        break;
    case RULE_USRCOLOR:
        if (v != nullptr)
            for (int64_t c = 0; c < n; c++)
                Screen_put16(px + 2 * c, static_cast<uint16_t>(Screen_get16(px + 2 * c) | (v[c] & p.color & 0xffff)));
        break;
    case RULE_HIDE:
        fill_rgb565(px, color, n);
        break;
    case RULE_FILLBG:
        if (v == nullptr)
            fill_rgb565(px, color, n);
        else if (color == 0) // grey where there is ink, else 0: the greys as they are
            memcpy(px, v, static_cast<size_t>(n) * 2);
        else
            for (int64_t c = 0; c < n; c++)
                Screen_put16(px + 2 * c, v[c] != 0 ? v[c] : color);
        break;
    }
}

// The same in YUV 4:2:2 semi-planar: luma bytes from `luma`, chroma bytes
// from `chroma`.
void row_yuv422(const TextPass& p, uint8_t* luma, uint8_t* chroma, const uint16_t* v, int64_t n) {
    switch (p.rule) {
    case RULE_SHOW:
    case RULE_USRCOLOR:
        for (int64_t c = 0; c < n; c++) {
            const int g = v ? v[c] : 0;
            const int add = ((p.rule == RULE_SHOW ? g : g & p.color) >> 8) & 0xff;
            if (add > luma[c])
                luma[c] = static_cast<uint8_t>(add);
        }
        break;
    case RULE_HIDE:
        memset(luma, static_cast<uint8_t>(p.color >> 8), static_cast<size_t>(n));
        memset(chroma, static_cast<uint8_t>(p.color), static_cast<size_t>(n));
        break;
    case RULE_FILLBG:
        for (int64_t c = 0; c < n; c++) {
            const int g = v ? v[c] : 0;
            const int k = g != 0 ? g : p.color;
            luma[c] = static_cast<uint8_t>(k >> 8);
            chroma[c] = static_cast<uint8_t>(k);
        }
        break;
    }
}

// One glyph with its bitmap's top-left corner at buffer (left, top); for
// the fill rule followed on each row by kFillBgExtra background columns.
void draw_glyph(const TextPass& p, GlyphImage& g, int64_t left, int64_t top) {
    const Screen_Target& t = p.t;
    const int64_t boxW = g.width + (p.rule == RULE_FILLBG ? kFillBgExtra : 0);
    int64_t r0, r1;
    Screen_clip(0, g.rows, static_cast<int>(t.height - top), &r0, &r1);
    r0 = r0 > -top ? r0 : -top;
    const int64_t c0 = -left > 0 ? -left : 0;
    const int64_t c1 = boxW < t.width - left ? boxW : t.width - left;
    if (r0 >= r1 || c0 >= c1)
        return;
    const uint16_t* grey = p.rule == RULE_HIDE ? nullptr : grey_of(p, g, left);
    const int64_t inkEnd = c1 < g.width ? c1 : g.width; // columns of the bitmap itself
    const int64_t nInk = inkEnd > c0 ? inkEnd - c0 : 0;
    const int64_t from = c0 > inkEnd ? c0 : inkEnd; // the extra columns keep the background
    const int64_t nExtra = c1 - from;
    const uint16_t* v = grey != nullptr ? grey + r0 * g.width + c0 : nullptr;
    if (t.colorSpace == ColorSpace_RGB565) {
        uint8_t* ink = t.pixels + (top + r0) * t.lineLength + 2 * (left + c0);
        uint8_t* extra = t.pixels + (top + r0) * t.lineLength + 2 * (left + from);
        if (p.rule == RULE_FILLBG && p.color == 0) {
            // The overlay's case, row by row a copy of the greys and the
            // extra columns cleared.
            for (int64_t r = r0; r < r1; r++, ink += t.lineLength, extra += t.lineLength, v += g.width) {
                if (nInk > 0)
                    memcpy(ink, v, static_cast<size_t>(nInk) * 2);
                for (int64_t c = 0; c < nExtra; c++)
                    Screen_put16(extra + 2 * c, 0);
            }
            return;
        }
        for (int64_t r = r0; r < r1; r++) {
            if (nInk > 0)
                row_rgb565(p, ink, v, nInk);
            if (nExtra > 0)
                row_rgb565(p, extra, nullptr, nExtra);
            ink += t.lineLength;
            extra += t.lineLength;
            if (v != nullptr)
                v += g.width;
        }
        return;
    }
    for (int64_t r = r0; r < r1; r++) {
        const int64_t line = (top + r) * t.lineLength;
        if (nInk > 0)
            row_yuv422(p, t.pixels + line + left + c0, t.chroma + line + left + c0, v, nInk);
        if (nExtra > 0)
            row_yuv422(p, t.pixels + line + left + from, t.chroma + line + left + from, nullptr, nExtra);
        if (v != nullptr)
            v += g.width;
    }
}

// The glyph of byte ch with the pen at `pen`: from the font's cache, or
// rendered (and kept when the cache is on). Null after a message when it
// cannot be loaded or rendered. `sized` tells whether the face's size is
// set for this call yet (only a render needs it).
GlyphImage* glyph_at(Font_Handle f, int size, unsigned char ch, FT_Vector pen, FT_Pos wholeX, FT_Pos wholeY,
                     bool* sized, GlyphImage* scratch) {
    const uint64_t key = GlyphCache_key(size, ch, static_cast<unsigned>(pen.x & 63), static_cast<unsigned>(pen.y & 63));
    if (!f->uncached) {
        if (f->glyphs == nullptr)
            f->glyphs = GlyphCache_create(0);
        if (GlyphImage* g = GlyphCache_find(f->glyphs, key))
            return g;
    }
    if (!*sized) {
        set_size(f, size);
        *sized = true;
    }
    if (load_glyph(f, ch, &pen) < 0)
        return nullptr;
    GlyphImage g = image_of_slot(f->face->glyph, wholeX, wholeY);
    if (f->uncached) {
        *scratch = std::move(g);
        return scratch;
    }
    return GlyphCache_add(f->glyphs, key, std::move(g));
}

int render(Font_Handle f, const char* text, int size, int x, int y, Buffer_Handle b, TextRule rule, int color) {
    if (b == nullptr)
        return -1;
    ColorSpace_Type cs = BufferGfx_getColorSpace(b);
    if (cs != ColorSpace_RGB565 && cs != ColorSpace_YUV422PSEMI) {
        fprintf(stderr, "ERR: Text_show() not supporting image color format\n");
        return -1;
    }
    TextPass p{};
    if (f == nullptr || Screen_target(b, &p.t) < 0)
        return -1;
    if (text == nullptr || text[0] == '\0')
        return 0;
    if (x < -kMaxPos || x > kMaxPos || y < -kMaxPos || y > kMaxPos)
        return 0;
    p.type = cs == ColorSpace_RGB565 ? Convert_RGB565 : Convert_YUV422;
    p.rule = rule;
    p.color = color;
    Convert_init();
    // FreeType's y axis points up: the baseline row y is height - y there,
    // and a bitmap whose top FreeType reports as t starts at row height - t.
    FT_Vector pen;
    pen.x = static_cast<FT_Pos>(x) * 64;
    pen.y = static_cast<FT_Pos>(p.t.height - y) * 64;
    bool sized = false;
    GlyphImage scratch;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s != 0; s++) {
        // The pen's whole pixel; the glyph is the same bitmap for any pen
        // with the same fraction, moved by whole pixels.
        const FT_Pos wholeX = (pen.x - (pen.x & 63)) / 64;
        const FT_Pos wholeY = (pen.y - (pen.y & 63)) / 64;
        GlyphImage* g = glyph_at(f, size, *s, pen, wholeX, wholeY, &sized, &scratch);
        if (g == nullptr)
            break;
        draw_glyph(p, *g, wholeX + g->left, static_cast<int64_t>(p.t.height) - (wholeY + g->top));
        pen.x += g->advanceX;
        pen.y += g->advanceY;
    }
    return 0;
}

} // namespace

int Text_show(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b) {
    return render(font, text, size, x, y, b, RULE_SHOW, 0);
}

int Text_showUsrColor(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int mask) {
    return render(font, text, size, x, y, b, RULE_USRCOLOR, mask);
}

int Text_showFillBg(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int background) {
    return render(font, text, size, x, y, b, RULE_FILLBG, background);
}

int Text_hide(Font_Handle font, const char* text, int size, int x, int y, Buffer_Handle b, int color) {
    return render(font, text, size, x, y, b, RULE_HIDE, color);
}

int Text_stringSize(Font_Handle font, const char* text, int size, int* width, int* height) {
    if (font == nullptr || width == nullptr || height == nullptr)
        return -1;
    *width = 0;
    *height = 0;
    if (text == nullptr)
        return 0;
    set_size(font, size);
    FT_Vector pen = {0, 0};
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s != 0; s++) {
        if (load_glyph(font, *s, &pen) < 0)
            break;
        FT_GlyphSlot slot = font->face->glyph;
        *width += static_cast<int>(slot->bitmap.width) + 1;
        if (static_cast<int>(slot->bitmap.rows) > *height)
            *height = static_cast<int>(slot->bitmap.rows);
        pen.x += slot->advance.x;
        pen.y += slot->advance.y;
    }
    return 0;
}
