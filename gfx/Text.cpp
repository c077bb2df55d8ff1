// Text - glyph rendering through FreeType and per-pixel rules per routine.
#include "gfx/Text.h"

#include <stdio.h>

#include "gfx/Convert.h"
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

int grey(const TextPass& p, int g, int64_t column) {
    if (p.type == Convert_RGB565)
        return Convert_rgb565(static_cast<uint8_t>(g), static_cast<uint8_t>(g), static_cast<uint8_t>(g));
    return Convert_execute(p.type, static_cast<unsigned>(g) * 0x010101u, static_cast<int>(column & 1));
}

void put_rgb565(const TextPass& p, uint8_t* px, int v) {
    uint16_t old = Screen_get16(px);
    switch (p.rule) {
    case RULE_SHOW: Screen_put16(px, static_cast<uint16_t>(old | v)); break;
    case RULE_USRCOLOR: Screen_put16(px, static_cast<uint16_t>(old | (v & p.color & 0xffff))); break;
    case RULE_HIDE: Screen_put16(px, static_cast<uint16_t>(p.color)); break;
    case RULE_FILLBG: Screen_put16(px, static_cast<uint16_t>(v != 0 ? v : p.color)); break;
    }
}

void put_yuv422(const TextPass& p, uint8_t* luma, uint8_t* chroma, int v) {
    int add;
    switch (p.rule) {
    case RULE_SHOW:
    case RULE_USRCOLOR:
        add = ((p.rule == RULE_SHOW ? v : v & p.color) >> 8) & 0xff;
        if (add > *luma)
            *luma = static_cast<uint8_t>(add);
        break;
    case RULE_HIDE:
        *luma = static_cast<uint8_t>(p.color >> 8);
        *chroma = static_cast<uint8_t>(p.color);
        break;
    case RULE_FILLBG: {
        int c = v != 0 ? v : p.color;
        *luma = static_cast<uint8_t>(c >> 8);
        *chroma = static_cast<uint8_t>(c);
        break;
    }
    }
}

// One glyph bitmap with its top-left corner at buffer (left, top); for the
// fill rule followed on each row by kFillBgExtra background columns.
void draw_glyph(const TextPass& p, const FT_Bitmap& bm, int64_t left, int64_t top) {
    const Screen_Target& t = p.t;
    const int64_t boxW = bm.width + (p.rule == RULE_FILLBG ? kFillBgExtra : 0);
    int64_t r0, r1, c0, c1;
    Screen_clip(0, static_cast<int>(bm.rows), static_cast<int>(t.height - top), &r0, &r1);
    r0 = r0 > -top ? r0 : -top;
    c0 = -left > 0 ? -left : 0;
    c1 = boxW < t.width - left ? boxW : t.width - left;
    for (int64_t r = r0; r < r1; r++) {
        const int64_t line = (top + r) * t.lineLength;
        for (int64_t c = c0; c < c1; c++) {
            const int64_t x = left + c;
            int g = c < bm.width ? coverage(bm, static_cast<unsigned>(r), static_cast<unsigned>(c)) : 0;
            int v = c < bm.width ? grey(p, g, x) : 0; // the extra columns keep the background
            if (t.colorSpace == ColorSpace_RGB565)
                put_rgb565(p, t.pixels + line + 2 * x, v);
            else
                put_yuv422(p, t.pixels + line + x, t.chroma + line + x, v);
        }
    }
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
    set_size(f, size);
    Convert_init();
    // FreeType's y axis points up: the baseline row y is height - y there,
    // and a bitmap whose top FreeType reports as t starts at row height - t.
    FT_Vector pen;
    pen.x = static_cast<FT_Pos>(x) * 64;
    pen.y = static_cast<FT_Pos>(p.t.height - y) * 64;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s != 0; s++) {
        if (load_glyph(f, *s, &pen) < 0)
            break;
        FT_GlyphSlot slot = f->face->glyph;
        draw_glyph(p, slot->bitmap, slot->bitmap_left, static_cast<int64_t>(p.t.height) - slot->bitmap_top);
        pen.x += slot->advance.x;
        pen.y += slot->advance.y;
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
