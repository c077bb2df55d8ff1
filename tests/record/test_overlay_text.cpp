// The overlay's text through the glyph cache draws the same bytes as
// rendering every glyph afresh: every string the status overlay can show
// (each item's text over the values that make every character appear, and
// the erase templates), at the overlay's size and the items' positions,
// in RGB565 and YUV 4:2:2, with each drawing routine. Three ways are
// compared after every string: the font with its cache (warmed first, so
// the cache serves), the font without it, and a reference renderer here
// that follows the text rules literally with FreeType.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "app/record/enc_ui.h"
#include "gfx/Convert.h"
#include "gfx/GlyphCache.h"
#include "gfx/Screen.h"
#include "gfx/Text.h"
#include "msg/sys_records.h"

namespace {

const char* const kFontPath = DVR_SHARE_DIR "/fonts/decker.ttf";
constexpr int kW = 720, kH = 480;

struct Placed {
    std::string text;
    int x, y;
};

// Every text each item can show for values covering every digit, sign and
// suffix, and every erase template, at the item's position.
std::vector<Placed> overlay_strings() {
    std::vector<UiValues> vs;
    for (int i = 0; i < 24; ++i) {
        UiValues v{};
        v.year = 2000 + i * 7;
        v.month = 1 + i % 12;
        v.day = 1 + (i * 5) % 31;
        v.hour = i;
        v.minute = (i * 13) % 60;
        v.hourFormat = i % 2;
        v.x = (i % 3 == 0 ? -1 : 1) * (i * 41 % 1000);
        v.y = (i % 2 == 0 ? -1 : 1) * (i * 97 % 1000);
        v.z = (i % 4 == 0 ? -1 : 1) * (i * 7 % 1000);
        v.mode = i % 5 == 0 ? REC_MODE_PARKING : REC_MODE_DRIVING;
        v.resolution = i % 4;
        v.frameRate = i % 4;
        v.sound = i % 2;
        v.volts = i + 3;
        v.tenths = i % 10;
        v.version = i % 2 ? "QV730 V1.0.6" : "V2.3.4-8";
        vs.push_back(v);
    }
    std::set<std::pair<std::string, int>> seen;
    std::vector<Placed> out;
    for (const UiItem& item : gUiItems) {
        if (item.erase != nullptr)
            out.push_back({item.erase, item.x, item.y});
        for (const UiValues& v : vs) {
            char text[UI_TEXT_MAX];
            item.text(v, text, sizeof text);
            if (seen.insert({text, item.x * 1000 + item.y}).second)
                out.push_back({text, item.x, item.y});
        }
    }
    return out;
}

enum Rule { SHOW, USRCOLOR, HIDE, FILLBG };
const Rule kRules[] = {SHOW, USRCOLOR, HIDE, FILLBG};
const char* rule_name(Rule r) { return r == SHOW ? "show" : r == USRCOLOR ? "usrcolor" : r == HIDE ? "hide" : "fillbg"; }

int draw(Font_Handle f, Rule r, const Placed& p, Buffer_Handle b, int color) {
    switch (r) {
    case SHOW:
        return Text_show(f, p.text.c_str(), UI_TEXT_SIZE, p.x, p.y, b);
    case USRCOLOR:
        return Text_showUsrColor(f, p.text.c_str(), UI_TEXT_SIZE, p.x, p.y, b, color);
    case HIDE:
        return Text_hide(f, p.text.c_str(), UI_TEXT_SIZE, p.x, p.y, b, color);
    case FILLBG:
        return Text_showFillBg(f, p.text.c_str(), UI_TEXT_SIZE, p.x, p.y, b, color);
    }
    return -1;
}

// The text rules applied pixel by pixel to fresh FreeType renders: the
// pen in 1/64 pixels from (x, height - y), each glyph at its bitmap's
// reported corner, the grey of each coverage converted per buffer column,
// the fill rule's box 4 columns wider.
void reference(FT_Face face, Rule rule, const Placed& p, Buffer_Handle b, int color) {
    Screen_Target t;
    ASSERT_EQ(Screen_target(b, &t), 0);
    const bool rgb = t.colorSpace == ColorSpace_RGB565;
    FT_Set_Char_Size(face, UI_TEXT_SIZE * 64, UI_TEXT_SIZE * 64, 100, 100);
    FT_Vector pen = {static_cast<FT_Pos>(p.x) * 64, static_cast<FT_Pos>(t.height - p.y) * 64};
    for (unsigned char ch : p.text) {
        FT_Set_Transform(face, nullptr, &pen);
        ASSERT_EQ(FT_Load_Char(face, ch, FT_LOAD_DEFAULT), 0);
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
            ASSERT_EQ(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL), 0);
        }
        const FT_Bitmap& bm = slot->bitmap;
        ASSERT_EQ(bm.pixel_mode, FT_PIXEL_MODE_GRAY);
        const int boxW = static_cast<int>(bm.width) + (rule == FILLBG ? 4 : 0);
        for (int r = 0; r < static_cast<int>(bm.rows); ++r)
            for (int c = 0; c < boxW; ++c) {
                const int X = slot->bitmap_left + c, Y = t.height - slot->bitmap_top + r;
                if (X < 0 || X >= t.width || Y < 0 || Y >= t.height)
                    continue;
                const bool ink = c < static_cast<int>(bm.width);
                const unsigned g = ink ? bm.buffer[r * bm.pitch + c] : 0;
                const int v = ink ? Convert_execute(rgb ? Convert_RGB565 : Convert_YUV422, g * 0x010101u, X & 1) : 0;
                uint8_t* px = t.pixels + static_cast<long>(Y) * t.lineLength + (rgb ? 2 * X : X);
                if (rgb) {
                    uint16_t old = Screen_get16(px);
                    const uint16_t now = rule == SHOW       ? static_cast<uint16_t>(old | v)
                                         : rule == USRCOLOR ? static_cast<uint16_t>(old | (v & color & 0xffff))
                                         : rule == HIDE     ? static_cast<uint16_t>(color)
                                                            : static_cast<uint16_t>(v != 0 ? v : color);
                    Screen_put16(px, now);
                } else {
                    uint8_t* chroma = t.chroma + static_cast<long>(Y) * t.lineLength + X;
                    if (rule == SHOW || rule == USRCOLOR) {
                        const int add = ((rule == SHOW ? v : v & color) >> 8) & 0xff;
                        if (add > *px)
                            *px = static_cast<uint8_t>(add);
                    } else {
                        const int k = rule == HIDE ? color : v != 0 ? v : color;
                        *px = static_cast<uint8_t>(k >> 8);
                        *chroma = static_cast<uint8_t>(k);
                    }
                }
            }
        pen.x += slot->advance.x;
        pen.y += slot->advance.y;
    }
}

struct Buf {
    Buffer_Handle h;
    explicit Buf(ColorSpace_Type cs) : h(BufferGfx_create(kW, kH, cs)) {
        // A pattern, so that what a rule leaves alone can be told apart.
        uint8_t* p = reinterpret_cast<uint8_t*>(Buffer_getUserPtr(h));
        for (int32_t i = 0; i < Buffer_getSize(h); ++i)
            p[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    }
    ~Buf() { Buffer_delete(h); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(Buffer_getUserPtr(h)); }
    size_t size() const { return static_cast<size_t>(Buffer_getSize(h)); }
};

TEST(OverlayText, TheGlyphCacheDrawsTheBytesOfAFreshRenderForEveryOverlayString) {
    Font_Handle cached = Font_create(kFontPath);
    Font_Handle fresh = Font_create(kFontPath);
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(fresh, nullptr);
    Font_setGlyphCache(fresh, 0);
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, kFontPath, 0, &face), 0);
    ASSERT_EQ(FT_Select_Charmap(face, FT_ENCODING_UNICODE), 0);
    Convert_init();

    const std::vector<Placed> strings = overlay_strings();
    ASSERT_GT(strings.size(), 100u);
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI}) {
        // Warm the cache with every string.
        Buf warm(cs);
        for (const Placed& p : strings)
            Text_showFillBg(cached, p.text.c_str(), UI_TEXT_SIZE, p.x, p.y, warm.h, 0);
        const size_t renders = GlyphCache_stats(cached->glyphs).renders;
        for (Rule rule : kRules) {
            const int color = cs == ColorSpace_RGB565 ? 0x39e7 : 0x5a3c;
            Buf a(cs), b(cs), c(cs);
            for (const Placed& p : strings) {
                ASSERT_EQ(draw(cached, rule, p, a.h, color), 0);
                ASSERT_EQ(draw(fresh, rule, p, b.h, color), 0);
                reference(face, rule, p, c.h, color);
                ASSERT_EQ(memcmp(a.bytes(), b.bytes(), a.size()), 0)
                    << "cached and fresh differ: \"" << p.text << "\" " << rule_name(rule) << " format " << cs;
                ASSERT_EQ(memcmp(a.bytes(), c.bytes(), a.size()), 0)
                    << "cached and the reference differ: \"" << p.text << "\" " << rule_name(rule) << " format " << cs;
            }
        }
        EXPECT_EQ(GlyphCache_stats(cached->glyphs).renders, renders) << "every glyph came from the cache";
    }
    const GlyphCacheStats s = GlyphCache_stats(cached->glyphs);
    EXPECT_EQ(s.emptied, 0u);
    EXPECT_LT(s.glyphs, 100u) << "the overlay needs a few dozen glyphs";
    EXPECT_EQ(fresh->glyphs, nullptr);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    Font_delete(cached);
    Font_delete(fresh);
}

// A glyph cut at every edge of the buffer is cut the same way from the
// cache.
TEST(OverlayText, ClippedTextIsTheSameFromTheCache) {
    Font_Handle cached = Font_create(kFontPath);
    Font_Handle fresh = Font_create(kFontPath);
    ASSERT_NE(cached, nullptr);
    Font_setGlyphCache(fresh, 0);
    const Placed at[] = {{"X:+987 ", -7, 85}, {"/12.6V ", 700, 440}, {"2024-06-30", 40, 8}, {"Z: - 064", 300, 484},
                         {"00:00AM", -30, -2}};
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI})
        for (int round = 0; round < 2; ++round)
            for (Rule rule : kRules) {
                Buf a(cs), b(cs);
                for (const Placed& p : at) {
                    draw(cached, rule, p, a.h, 0x1234);
                    draw(fresh, rule, p, b.h, 0x1234);
                }
                EXPECT_EQ(memcmp(a.bytes(), b.bytes(), a.size()), 0) << rule_name(rule) << " round " << round;
            }
    Font_delete(cached);
    Font_delete(fresh);
}

} // namespace
