// picgen - draws every picture the menu screens load, from the screens' own
// tables (paths, positions, sizes), as 8-bit RGB PNG files.
//
//   picgen SHARE_DIR REGULAR.ttf BOLD.ttf
//
// writes SHARE_DIR/data/pics/k7100/... . Each picture is drawn over what
// lies under it on its screen (background, title, panels), so that rounded
// corners and anti-aliased edges blend in although pictures have no
// transparency. Normal, highlighted and pressed pictures of a button differ
// in fill, border and text colour.
#include <errno.h>
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/menus/button_tables.h"

namespace {

// ---- raster -------------------------------------------------------------

struct Color {
    // Channels run from 0 to 1, but the background dither can push them slightly above 1;
    // write_png clamps them when the picture is stored.
    float r, g, b;
};

// Splits 0xRRGGBB into three channels; for example 0x3592F0 gives red 0x35/255, about 0.21.
Color hex(unsigned v) { return {((v >> 16) & 255) / 255.f, ((v >> 8) & 255) / 255.f, (v & 255) / 255.f}; }
// Linear blend from a at t = 0 to b at t = 1. t is not clamped here, so callers keep it in 0..1.
Color mix(Color a, Color b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Pixels are stored row by row, so pixel (x, y) is at index y * w + x.
struct Image {
    int w = 0, h = 0;
    std::vector<Color> px;
    Image() = default;
    Image(int width, int height, Color c = {0, 0, 0}) : w(width), h(height), px(size_t(width) * height, c) {}
    // Pixels outside the picture and zero or negative coverage are ignored. The drawing loops
    // therefore scan generous bounding boxes without checking edges themselves. Coverage above 1
    // is treated as 1, which fully replaces the pixel.
    void blend(int x, int y, Color c, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.f)
            return;
        Color& p = px[size_t(y) * w + x];
        p = mix(p, c, a > 1.f ? 1.f : a);
    }
};

float clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// Signed distance from a point to the edge of a rounded rectangle: negative inside, zero on the
// edge, positive outside. The point is folded into one quadrant around the centre and measured
// against the inner rectangle, which is shrunk by r. Example: a 0..100 by 0..40 rectangle with r =
// 10 has hx = 40 and hy = 10. Its centre (50, 20) gives qx = -40 and qy = -10, so the result is
// -10 - 10 = -20, which is 20 px inside the top and bottom edges.
float sd_round_rect(float px, float py, float x0, float y0, float x1, float y1, float r) {
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    float qx = fabsf(px - cx) - hx, qy = fabsf(py - cy) - hy;
    float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
    return sqrtf(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
}

// Rounded rectangle filled with a vertical gradient.
void round_rect(Image& img, float x0, float y0, float x1, float y1, float r, Color top, Color bottom) {
    // Scans the bounding box clipped to the picture, with the far edge rounded up so partly
    // covered pixels are included.
    for (int y = std::max(0, int(y0)); y < std::min(img.h, int(ceilf(y1))); y++)
        for (int x = std::max(0, int(x0)); x < std::min(img.w, int(ceilf(x1))); x++) {
            // Coverage of 0.5 - distance gives a one-pixel anti-aliased edge: a pixel centre on
            // the edge gets 0.5, half a pixel inside gets 1, half a pixel outside gets 0.
            float a = clamp01(.5f - sd_round_rect(x + .5f, y + .5f, x0, y0, x1, y1, r));
            // The gradient position comes from the pixel centre's height between y0 and y1, so the
            // top row is nearly top and the bottom row nearly bottom.
            img.blend(x, y, mix(top, bottom, clamp01((y + .5f - y0) / (y1 - y0))), a);
        }
}

// Border of width w inside the rounded rectangle's edge.
void round_ring(Image& img, float x0, float y0, float x1, float y1, float r, float w, Color c) {
    for (int y = std::max(0, int(y0)); y < std::min(img.h, int(ceilf(y1))); y++)
        for (int x = std::max(0, int(x0)); x < std::min(img.w, int(ceilf(x1))); x++) {
            float d = sd_round_rect(x + .5f, y + .5f, x0, y0, x1, y1, r);
            // Coverage of the whole shape minus coverage of the shape shrunk by w leaves a band
            // from the edge inwards. Example with w = 3: d = -1.5 gives 1 - 0 = 1, and d = -5
            // gives 1 - 1 = 0.
            img.blend(x, y, c, clamp01(.5f - d) - clamp01(.5f - (d + w)));
        }
}

float sd_segment(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    float t = l2 > 0 ? clamp01(((px - ax) * dx + (py - ay) * dy) / l2) : 0.f;
    float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return sqrtf(ex * ex + ey * ey);
}

void line(Image& img, float ax, float ay, float bx, float by, float w, Color c) {
    // The box is widened by the full width w on each side, with one more pixel for the truncation
    // to int.
    int x0 = std::max(0, int(std::min(ax, bx) - w)), x1 = std::min(img.w, int(std::max(ax, bx) + w + 1));
    int y0 = std::max(0, int(std::min(ay, by) - w)), y1 = std::min(img.h, int(std::max(ay, by) + w + 1));
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            img.blend(x, y, c, clamp01(.5f - (sd_segment(x + .5f, y + .5f, ax, ay, bx, by) - w / 2)));
}

// The box has a one-pixel margin beyond the radius so the anti-aliased rim is included.
void disc(Image& img, float cx, float cy, float r, Color c) {
    for (int y = std::max(0, int(cy - r - 1)); y < std::min(img.h, int(cy + r + 2)); y++)
        for (int x = std::max(0, int(cx - r - 1)); x < std::min(img.w, int(cx + r + 2)); x++)
            img.blend(x, y, c, clamp01(.5f - (hypotf(x + .5f - cx, y + .5f - cy) - r)));
}

// Ring of radius r and width w between angles a0 and a1 (degrees, 0 =
// right, counter-clockwise on screen).
void arc(Image& img, float cx, float cy, float r, float w, float a0, float a1, Color c) {
    for (int y = std::max(0, int(cy - r - w)); y < std::min(img.h, int(cy + r + w + 1)); y++)
        for (int x = std::max(0, int(cx - r - w)); x < std::min(img.w, int(cx + r + w + 1)); x++) {
            float dx = x + .5f - cx, dy = y + .5f - cy;
            // The y difference is negated because screen rows grow downwards, so angles count
            // counter-clockwise as seen.
            float ang = atan2f(-dy, dx) * 180.f / float(M_PI);
            // Angles below a0 are moved up one turn, so a range such as 120..420 can span 0
            // degrees. With 120..420, a pixel at 30 degrees becomes 390 and is drawn, while one at
            // 90 becomes 450 and is skipped.
            if (ang < a0)
                ang += 360.f;
            if (ang > a1)
                continue;
            // Only the radial edges are anti-aliased; the ends of the arc are cut where the pixel
            // centre crosses the angle.
            img.blend(x, y, c, clamp01(.5f - (fabsf(hypotf(dx, dy) - r) - w / 2)));
        }
}

// Polygon, 4 x 4 samples per pixel (even-odd rule).
void polygon(Image& img, const std::vector<std::pair<float, float>>& pts, Color c) {
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    for (auto& p : pts) {
        minx = std::min(minx, p.first), maxx = std::max(maxx, p.first);
        miny = std::min(miny, p.second), maxy = std::max(maxy, p.second);
    }
    // Even-odd test: a ray to the right of the sample toggles the result at each edge it crosses.
    // The division is reached only when yi and yj lie on opposite sides of y, so they differ.
    auto inside = [&](float x, float y) {
        bool in = false;
        // j starts at the last vertex, so the closing edge from the last point back to the first
        // is tested too.
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            float xi = pts[i].first, yi = pts[i].second, xj = pts[j].first, yj = pts[j].second;
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    };
    for (int y = std::max(0, int(miny)); y < std::min(img.h, int(maxy) + 1); y++)
        for (int x = std::max(0, int(minx)); x < std::min(img.w, int(maxx) + 1); x++) {
            int n = 0;
            // Sixteen samples at the centres of a 4 x 4 grid; a pixel half inside the shape gets
            // 8/16 = 0.5 coverage.
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++)
                    n += inside(x + (sx + .5f) / 4, y + (sy + .5f) / 4);
            img.blend(x, y, c, n / 16.f);
        }
}

// ---- text ---------------------------------------------------------------

struct Fonts {
    // Set up once in main and released there before exit; every text routine reads these faces.
    FT_Library lib = nullptr;
    FT_Face regular = nullptr;
    FT_Face bold = nullptr;
} g_fonts;

// Each byte of s is looked up as its own character code. Characters that fail to load add nothing.
// Advances are in 1/64 px, so a total of 640 is 10 px.
int text_width(FT_Face f, int px, const std::string& s) {
    // A zero width asks FreeType for the same size as the height.
    FT_Set_Pixel_Sizes(f, 0, px);
    long w = 0;
    for (unsigned char ch : s)
        if (FT_Load_Char(f, ch, FT_LOAD_DEFAULT) == 0)
            w += f->glyph->advance.x;
    return int(w >> 6);
}

void text(Image& img, FT_Face f, int px, const std::string& s, float x, float baseline, Color c) {
    FT_Set_Pixel_Sizes(f, 0, px);
    float pen = x;
    for (unsigned char ch : s) {
        if (FT_Load_Char(f, ch, FT_LOAD_RENDER) != 0)
            continue;
        const FT_Bitmap& bm = f->glyph->bitmap;
        // bitmap_top is the height of the glyph above the baseline, so the bitmap starts that far
        // above the rounded baseline.
        int left = int(lroundf(pen)) + f->glyph->bitmap_left, top = int(lroundf(baseline)) - f->glyph->bitmap_top;
        for (unsigned r = 0; r < bm.rows; r++)
            for (unsigned k = 0; k < bm.width; k++)
                img.blend(left + int(k), top + int(r), c, bm.buffer[r * bm.pitch + k] / 255.f);
        // The pen keeps its fractional position, and only each glyph's placement is rounded.
        pen += f->glyph->advance.x / 64.f;
    }
}

// Centred on cx, shrunk until it fits in maxW.
void text_centred(Image& img, FT_Face f, int px, const std::string& s, float cx, float baseline, Color c,
                  int maxW = 100000) {
    // The size shrinks 1 px at a time and never below 8; at 8 the text is drawn even if it is
    // still too wide. The default maxW of 100000 means no shrinking in practice.
    while (px > 8 && text_width(f, px, s) > maxW)
        px--;
    // Width is measured again at the final size, so the left edge is cx minus half the drawn
    // width.
    text(img, f, px, s, cx - text_width(f, px, s) / 2.f, baseline, c);
}

// ---- look ---------------------------------------------------------------

// The three states of a button: 1 normal, 2 highlighted (selected),
// 3 pressed.
struct Style {
    Color fillTop, fillBottom, border;
    float borderW;
    Color label, value, icon;
    // Only the pressed style sets this, to 2 px. It moves the label, icon, value and bars down.
    float shift; // content moves down when pressed
};

// States 2 and 3 have their own looks; any other number, including 1, gets the normal look.
Style style(int state) {
    switch (state) {
    case 2:
        return {hex(0x3592F0), hex(0x1C5DB4), hex(0xD4ECFF), 3.f, hex(0xE8F4FF), hex(0xFFFFFF), hex(0xFFFFFF), 0.f};
    case 3:
        return {hex(0xFFC15E), hex(0xE58A1F), hex(0xFFF3D6), 3.f, hex(0x4A2C00), hex(0x231400), hex(0x2E1A00), 2.f};
    default:
        return {hex(0x2A4060), hex(0x1B2B42), hex(0x4A6487), 1.5f, hex(0x9DB2CD), hex(0xFFFFFF), hex(0x6FB4FF), 0.f};
    }
}

// Shared by the dialog panels and the scroll column. The panel border is the same colour as a
// normal button's border.
const Color kPanelTop = hex(0x22344F), kPanelBottom = hex(0x16243A), kPanelBorder = hex(0x4A6487);
const Color kText = hex(0xFFFFFF), kSubText = hex(0xA9BCD4), kAccent = hex(0x4FA3FF);

// Button body: rounded, filled and bordered in the state's style.
void body(Image& img, const Style& s, float r) {
    // A pressed button is inset 1 px on every side as well as having its content shifted.
    float in = s.shift > 0 ? 1.f : 0.f;
    // The 1 px margin keeps the anti-aliased outer edge inside the picture.
    round_rect(img, 1 + in, 1 + in, img.w - 1 - in, img.h - 1 - in, r, s.fillTop, s.fillBottom);
    round_ring(img, 1 + in, 1 + in, img.w - 1 - in, img.h - 1 - in, r, s.borderW, s.border);
}

// Level bars under a tile's value: n of max lit.
void bars(Image& img, const Style& s, int n, int max, float y) {
    // Bars are at most 14 px wide, or narrower so they fit in the width less 40 px with 3 px gaps.
    // Example: 10 bars on a 150 px tile give (150 - 40 - 27) / 10, about 8.3 px each.
    const float gap = 3, w = std::min(14.f, (img.w - 40 - gap * (max - 1)) / max);
    float x = (img.w - (w * max + gap * (max - 1))) / 2;
    for (int i = 0; i < max; i++, x += w + gap) {
        // Heights rise linearly from 6 to 14 px; with four bars they are 6, 8.7, 11.3 and 14.
        float h = 6 + 8.f * i / (max - 1);
        // Unlit bars are the fill blended 35% towards the label colour, so they stay faintly
        // visible in every state.
        Color c = i < n ? s.icon : mix(s.fillBottom, s.label, .35f);
        // The bars grow upwards from a common bottom at y.
        round_rect(img, x, y - h, x + w, y, 2, c, c);
    }
}

// A settings or category tile: label on top, an icon, the value below.
void tile(Image& img, int state, const std::string& label, const std::string& value,
          const std::function<void(Image&, const Style&, float, float)>& icon, int level = 0, int levels = 0) {
    Style s = style(state);
    body(img, s, 14);
    float dy = s.shift;
    text_centred(img, g_fonts.bold, 14, label, img.w / 2.f, 29 + dy, s.label, img.w - 20);
    if (icon)
        icon(img, s, img.w / 2.f, 72 + dy);
    // The value sits 10 px higher when bars follow it, with the bars' bottom at 148.
    float valueBase = levels > 0 ? 124 : 134;
    text_centred(img, g_fonts.bold, 22, value, img.w / 2.f, valueBase + dy, s.value, img.w - 20);
    if (levels > 0)
        bars(img, s, level, levels, 148 + dy);
}

// ---- icons (centred on cx, cy) -------------------------------------------

void icon_speaker(Image& img, const Style& s, float cx, float cy, int waves, bool muted) {
    // The speaker spans 30 px left of centre: a rectangular box, then a cone widening to 48 px
    // tall.
    float x = cx - 30;
    polygon(img, {{x, cy - 10}, {x + 12, cy - 10}, {x + 28, cy - 24}, {x + 28, cy + 24}, {x + 12, cy + 10}, {x, cy + 10}},
            s.icon);
    if (muted) {
        // Muted shows an X of two crossing strokes to the right of the cone instead of sound
        // waves.
        line(img, cx + 8, cy - 12, cx + 30, cy + 12, 4, s.icon);
        line(img, cx + 8, cy + 12, cx + 30, cy - 12, 4, s.icon);
        return;
    }
    // Waves are concentric arcs of radius 12, 21 and 30 around the cone's mouth, each spanning
    // plus or minus 50 degrees.
    for (int i = 0; i < waves; i++)
        arc(img, x + 26, cy, 12.f + 9.f * i, 3.5f, -50, 50, s.icon);
}

void icon_microphone(Image& img, const Style& s, float cx, float cy, bool off) {
    // A radius of half the 18 px width makes both ends of the capsule fully round.
    round_rect(img, cx - 9, cy - 28, cx + 9, cy + 6, 9, s.icon, s.icon);
    // Angles 180 to 360 cover the lower half of the circle, the cradle under the capsule.
    arc(img, cx, cy - 4, 17, 3.5f, 180, 360, s.icon);
    line(img, cx, cy + 13, cx, cy + 24, 3.5f, s.icon);
    line(img, cx - 11, cy + 25, cx + 11, cy + 25, 3.5f, s.icon);
    if (off) {
        // The slash is drawn twice: first wider in the fill colour, cutting a gap into the
        // microphone, then narrower in the icon colour.
        line(img, cx - 26, cy - 28, cx + 26, cy + 28, 7, s.fillBottom);
        line(img, cx - 26, cy - 28, cx + 26, cy + 28, 4, s.icon);
    }
}

void icon_screen(Image& img, const Style& s, float cx, float cy) {
    round_ring(img, cx - 34, cy - 22, cx + 34, cy + 20, 5, 3.5f, s.icon);
    line(img, cx - 14, cy + 28, cx + 14, cy + 28, 3.5f, s.icon);
    line(img, cx, cy + 20, cx, cy + 28, 3.5f, s.icon);
}

void icon_parking(Image& img, const Style& s, float cx, float cy) {
    round_ring(img, cx - 24, cy - 24, cx + 24, cy + 24, 8, 3.5f, s.icon);
    text_centred(img, g_fonts.bold, 34, "P", cx, cy + 12, s.icon);
}

void icon_shock(Image& img, const Style& s, float cx, float cy) {
    // A polyline relative to the centre; the loop joins each point to the next, giving 7 segments
    // from 8 points.
    const float pts[][2] = {{-40, 0}, {-24, 0}, {-16, -20}, {-6, 22}, {4, -26}, {14, 16}, {22, 0}, {40, 0}};
    for (size_t i = 0; i + 1 < sizeof pts / sizeof pts[0]; i++)
        line(img, cx + pts[i][0], cy + pts[i][1], cx + pts[i + 1][0], cy + pts[i + 1][1], 3.5f, s.icon);
}

void icon_card(Image& img, const Style& s, float cx, float cy) {
    // The outline has one clipped corner at the top right.
    polygon(img, {{cx - 18, cy - 26}, {cx + 8, cy - 26}, {cx + 20, cy - 14}, {cx + 20, cy + 26}, {cx - 20, cy + 26},
                  {cx - 20, cy - 24}},
            s.icon);
    // Four contact slots, 5 px wide on an 8 px pitch, are painted in the fill colour so they look
    // cut out.
    for (int i = 0; i < 4; i++)
        round_rect(img, cx - 14 + 8 * i, cy - 20, cx - 9 + 8 * i, cy - 8, 1, s.fillBottom, s.fillBottom);
}

void icon_play(Image& img, const Style& s, float cx, float cy) {
    arc(img, cx, cy, 26, 3.5f, -180, 180, s.icon);
    polygon(img, {{cx - 8, cy - 14}, {cx + 14, cy}, {cx - 8, cy + 14}}, s.icon);
}

void icon_event(Image& img, const Style& s, float cx, float cy) {
    polygon(img, {{cx, cy - 28}, {cx + 30, cy + 24}, {cx - 30, cy + 24}}, s.icon);
    // The mark is drawn in the fill colour so it appears cut out of the triangle.
    text_centred(img, g_fonts.bold, 30, "!", cx, cy + 20, s.fillBottom);
}

void icon_motion(Image& img, const Style& s, float cx, float cy) {
    disc(img, cx - 14, cy, 7, s.icon);
    for (int i = 0; i < 3; i++)
        arc(img, cx - 14, cy, 16.f + 10.f * i, 3.5f, -45, 45, s.icon);
}

void icon_manual(Image& img, const Style& s, float cx, float cy) {
    arc(img, cx, cy, 26, 3.5f, -180, 180, s.icon);
    // The dot colour is fixed rather than taken from the style, so it stays red in all three
    // states.
    disc(img, cx, cy, 14, hex(0xE8413B));
}

void icon_house(Image& img, Color c, float cx, float cy, float k) {
    polygon(img, {{cx, cy - 11 * k}, {cx + 12 * k, cy}, {cx - 12 * k, cy}}, c);
    // The body's top is 1 px above cy whatever k is, so it overlaps the roof's base.
    round_rect(img, cx - 8 * k, cy - 1, cx + 8 * k, cy + 10 * k, 1, c, c);
}

void icon_arrow(Image& img, Color c, float cx, float cy, bool up, float k) {
    float d = up ? -1 : 1;
    // d flips the triangle: pointing up, the tip is at cy - 9k and the base at cy + 6k.
    polygon(img, {{cx, cy + 9 * k * d}, {cx + 11 * k, cy - 6 * k * d}, {cx - 11 * k, cy - 6 * k * d}}, c);
}

void icon_check(Image& img, Color c, float cx, float cy, float k) {
    line(img, cx - 18 * k, cy, cx - 5 * k, cy + 13 * k, 7 * k, c);
    line(img, cx - 5 * k, cy + 13 * k, cx + 20 * k, cy - 14 * k, 7 * k, c);
}

void icon_cross(Image& img, Color c, float cx, float cy, float k) {
    line(img, cx - 15 * k, cy - 15 * k, cx + 15 * k, cy + 15 * k, 7 * k, c);
    line(img, cx - 15 * k, cy + 15 * k, cx + 15 * k, cy - 15 * k, 7 * k, c);
}

// ---- pictures -----------------------------------------------------------

void draw_background(Image& img) {
    const Color top = hex(0x182A45), mid = hex(0x0F1B2E), bottom = hex(0x0A1220);
    for (int y = 0; y < img.h; y++) {
        float t = float(y) / (img.h - 1);
        // The gradient runs from top to mid over the first 14% of the rows, then from mid to
        // bottom over the remaining 86%.
        Color c = t < .14f ? mix(top, mid, t / .14f) : mix(mid, bottom, (t - .14f) / .86f);
        for (int x = 0; x < img.w; x++) {
            // ordered dither of one RGB565 step, so that the display's
            // truncation to 5/6/5 bits shows a smooth gradient, not bands
            static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
            // The Bayer value runs from 0 to 15/16 of one step. A step is 8/255 for the 5-bit red
            // and blue channels and 4/255 for the 6-bit green. These pixels are assigned, not
            // blended.
            float d = kBayer[y & 3][x & 3] / 16.f;
            img.px[size_t(y) * img.w + x] = {c.r + d * 8 / 255.f, c.g + d * 4 / 255.f, c.b + d * 8 / 255.f};
        }
    }
    // Row 64 gets a rule whose strength peaks at 0.35 in the middle and fades linearly to 0 at
    // both ends.
    for (int x = 0; x < img.w; x++) // a faint rule under the title band
        img.blend(x, 64, hex(0x3A5A85), .35f * (1 - fabsf(x - img.w / 2.f) / (img.w / 2.f)));
}

void draw_title(Image& img, const std::string& s) {
    // Both the baseline and the font size scale with the picture's height; a 50 px title has its
    // baseline at 37 and 30 px text.
    float base = img.h * .74f;
    int px = int(img.h * .6f);
    // The accent bar is 5 px wide at the left edge and spans the middle 72% of the height.
    round_rect(img, 0, img.h * .14f, 5, img.h * .86f, 2, kAccent, kAccent);
    text(img, g_fonts.bold, px, s, 16, base, kText);
}

void panel(Image& img) {
    // Fills the whole picture less a 1 px margin, with 18 px corners.
    round_rect(img, 1, 1, img.w - 1, img.h - 1, 18, kPanelTop, kPanelBottom);
    round_ring(img, 1, 1, img.w - 1, img.h - 1, 18, 1.5f, kPanelBorder);
}

void draw_format_question(Image& img) {
    panel(img);
    text_centred(img, g_fonts.bold, 28, "Format the SD card?", img.w / 2.f, 46, kText);
    Style s = style(1);
    // The card icon takes the subtext colour, and its slots take the panel's bottom colour so they
    // match the panel behind them.
    s.icon = kSubText;
    s.fillBottom = kPanelBottom;
    icon_card(img, s, img.w / 2.f, 140);
    text_centred(img, g_fonts.regular, 18, "All recordings on the card will be erased.", img.w / 2.f, 250, kSubText);
    text_centred(img, g_fonts.regular, 16, "Select YES to format, NO to go back.", img.w / 2.f, 282, kSubText);
}

void draw_formatting(Image& img, int phase) {
    panel(img);
    text_centred(img, g_fonts.bold, 28, "Formatting the SD card", img.w / 2.f, 110, kText);
    for (int i = 0; i < 3; i++) {
        // The phase picks the lit dot: radius 10 in the accent colour, the others 7 px and grey.
        // The dots sit 40 px apart around the centre.
        bool on = i == phase;
        disc(img, img.w / 2.f + (i - 1) * 40.f, 165, on ? 10 : 7, on ? kAccent : hex(0x3E5473));
    }
    text_centred(img, g_fonts.regular, 18, "Please wait. Do not remove the card.", img.w / 2.f, 235, kSubText);
}

void draw_format_ok(Image& img) {
    panel(img);
    disc(img, img.w / 2.f, 120, 38, hex(0x35B56A));
    icon_check(img, kText, img.w / 2.f + 1, 120, 1.f);
    text_centred(img, g_fonts.bold, 28, "Format complete", img.w / 2.f, 205, kText);
    text_centred(img, g_fonts.regular, 18, "The SD card is ready.", img.w / 2.f, 240, kSubText);
}

void draw_rebooting(Image& img) {
    panel(img);
    float cx = img.w / 2.f, cy = 118;
    // The ring leaves out 60 to 120 degrees, a gap centred straight above the centre.
    arc(img, cx, cy, 30, 6, 120, 420, kAccent);
    // arrow head at the 120 degree end, pointing clockwise along the ring
    const float a = 120.f * float(M_PI) / 180.f;
    // The arc's end point at 120 degrees; the sine is subtracted because screen y grows downwards.
    float ex = cx + 30 * cosf(a), ey = cy - 30 * sinf(a);
    float tx = sinf(a), ty = cosf(a);   // clockwise tangent on screen
    float nx = cosf(a), ny = -sinf(a);  // outward normal on screen
    // The tip lies 13 px ahead along the clockwise tangent, so the head points into the gap. The
    // base lies 3 px behind the end and spreads 11 px to each side of the ring.
    polygon(img, {{ex + 13 * tx, ey + 13 * ty}, {ex - 3 * tx + 11 * nx, ey - 3 * ty + 11 * ny},
                  {ex - 3 * tx - 11 * nx, ey - 3 * ty - 11 * ny}},
            kAccent);
    text_centred(img, g_fonts.bold, 28, "Restarting...", img.w / 2.f, 205, kText);
    text_centred(img, g_fonts.regular, 18, "The recorder will start again in a moment.", img.w / 2.f, 240, kSubText);
}

void draw_yes_no(Image& img, int state, bool yes) {
    Style s = style(state);
    body(img, s, 18);
    float cx = img.w / 2.f, cy = 54 + s.shift;
    if (yes)
        icon_check(img, s.icon, cx, cy, 1.2f);
    else
        icon_cross(img, s.icon, cx, cy, 1.2f);
    // The icon and the label both move down with the pressed shift.
    text_centred(img, g_fonts.bold, 24, yes ? "YES" : "NO", cx, 112 + s.shift, s.value);
}

void draw_small_button(Image& img, int state, const std::string& what) {
    Style s = style(state);
    // Corners are 30% of the shorter side. The content moves by only half the pressed shift, 1 px.
    // k scales the icons so that a 34 px tall button draws them at size 1.
    body(img, s, std::min(img.h, img.w) * .3f);
    float cx = img.w / 2.f, cy = img.h / 2.f + s.shift / 2;
    float k = img.h / 34.f;
    if (what == "home") {
        icon_house(img, s.value, cx, cy - 1, k);
    } else if (what == "up" || what == "down") {
        icon_arrow(img, s.value, cx, cy, what == "up", k);
    } else { // back: an arrow and the word
        // The text is half the height tall. The arrow takes 0.35 of the height, and the text
        // starts 0.6 of the height after the arrow's left point; the pair is centred as a whole.
        int px = int(img.h * .5f);
        int w = text_width(g_fonts.bold, px, "BACK") + int(img.h * .6f);
        float x = cx - w / 2.f;
        polygon(img, {{x, cy}, {x + img.h * .35f, cy - img.h * .25f}, {x + img.h * .35f, cy + img.h * .25f}},
                s.value);
        text(img, g_fonts.bold, px, "BACK", x + img.h * .6f, cy + px * .36f, s.value);
    }
}

// The play list's selection bar; the list line drawn over it adds its own
// grey, so the bar stays dark enough for light text.
void draw_list_enter(Image& img, int state) {
    // State 2 is brighter; every other state gets the darker colours.
    Color top = state == 2 ? hex(0x2D6FC0) : hex(0x1D4475), bottom = state == 2 ? hex(0x1F558F) : hex(0x15325A);
    Color edge = state == 2 ? hex(0xBFE0FF) : hex(0x4F8AD0);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++)
            img.px[size_t(y) * img.w + x] = mix(top, bottom, float(y) / (img.h - 1));
    for (int x = 0; x < img.w; x++) {
        img.blend(x, 0, edge, 1);
        img.blend(x, img.h - 1, edge, 1);
    }
    // A narrow vertical marker at x 12 to 18, inset 10 px from the top and bottom, in the edge
    // colour.
    round_rect(img, 12, 10, 18, img.h - 10, 3, edge, edge);
}

void draw_scroll_column(Image& img) {
    // The column is a panel from x 20 to 3 px short of the right edge. Its track is centred at x
    // 51 from y 100 to 244, with an accent thumb from 150 to 194.
    round_rect(img, 20, 1, img.w - 3, img.h - 1, 12, kPanelTop, kPanelBottom);
    round_ring(img, 20, 1, img.w - 3, img.h - 1, 12, 1.5f, kPanelBorder);
    float cx = 51;
    round_rect(img, cx - 2, 100, cx + 2, 244, 2, hex(0x33496A), hex(0x33496A));
    round_rect(img, cx - 4, 150, cx + 4, 194, 4, kAccent, kAccent);
}

// ---- file names to pictures ------------------------------------------------

// "speaker_02_1" -> ("speaker_02", 1); "home_button_01" -> ("home_button",
// 1); names without a state ending give state 0.
std::pair<std::string, int> split_state(const std::string& stem) {
    // These names end in 1 to 3, but the digit is a formatting phase, not a button state, so they
    // keep it.
    static const char* const kStateless[] = {"formatting1", "formatting2", "formatting3"};
    for (const char* s : kStateless)
        if (stem == s)
            return {stem, 0};
    char last = stem.empty() ? 0 : stem.back();
    if (last < '1' || last > '3')
        return {stem, 0};
    std::string base = stem.substr(0, stem.size() - 1);
    // Trace: "home_button_01" has state 1 and leaves "home_button_0", which loses "_0".
    // "speaker_02_1" leaves "speaker_02_", which only loses the trailing underscore, giving
    // "speaker_02".
    if (base.size() >= 2 && base.compare(base.size() - 2, 2, "_0") == 0)
        base.resize(base.size() - 2);
    else if (!base.empty() && base.back() == '_')
        base.pop_back();
    return {base, last - '0'};
}

bool starts(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }

// Draws the picture of this file name into img (sized and holding what lies
// under it). false for a name this generator does not know.
bool draw_picture(Image& img, const std::string& name) {
    // Every name is split, but base and state are used only after the fixed names below have been
    // tested.
    auto [base, state] = split_state(name);
    using Icon = std::function<void(Image&, const Style&, float, float)>;
    if (name == "background")
        draw_background(img);
    else if (name == "title_SETTING")
        draw_title(img, "SETTINGS");
    else if (name == "title_PLAYBACK")
        draw_title(img, "PLAYBACK");
    else if (name == "title_playlist")
        draw_title(img, "PLAY LIST");
    else if (name == "title_format")
        draw_title(img, "SD CARD FORMAT");
    else if (name == "format_Q")
        draw_format_question(img);
    else if (starts(name, "formatting"))
        draw_formatting(img, name.back() - '1');
    else if (name == "format_ok")
        draw_format_ok(img);
    else if (name == "rebooting")
        draw_rebooting(img);
    else if (name == "list_up_down_bar")
        draw_scroll_column(img);
    else if (state == 0)
        return false;
    else if (base == "home_button")
        draw_small_button(img, state, "home");
    else if (base == "back_button")
        draw_small_button(img, state, "back");
    else if (base == "up" || base == "down")
        draw_small_button(img, state, base);
    else if (base == "list_enter")
        draw_list_enter(img, state);
    else if (base == "yes" || base == "no")
        draw_yes_no(img, state, base == "yes");
    else if (starts(base, "speaker_0")) {
        // The volume is the last digit of the base, so "speaker_02" gives 2. The waves stop at 3,
        // while the bars show v of 4.
        int v = base.back() - '0';
        tile(img, state, "SPEAKER", "VOLUME " + std::to_string(v),
             [v](Image& i, const Style& s, float x, float y) { icon_speaker(i, s, x, y, std::min(v, 3), false); }, v, 4);
    } else if (base == "speaker_off")
        tile(img, state, "SPEAKER", "MUTE",
             [](Image& i, const Style& s, float x, float y) { icon_speaker(i, s, x, y, 0, true); });
    else if (base == "privacy" || base == "privacy_off") {
        bool off = base == "privacy_off";
        tile(img, state, "VOICE RECORDING", off ? "OFF" : "ON",
             [off](Image& i, const Style& s, float x, float y) { icon_microphone(i, s, x, y, off); });
    } else if (starts(base, "resolution_"))
        tile(img, state, "RESOLUTION", base.substr(11), Icon(icon_screen));
    else if (starts(base, "parking_")) {
        // The parking mode is the text after "parking_", upper-cased for the tile.
        std::string mode = base.substr(8);
        for (char& ch : mode)
            ch = char(toupper(ch));
        tile(img, state, "PARKING MODE", mode, Icon(icon_parking));
    } else if (starts(base, "shock_")) {
        // The level is the number after "shock_"; it is shown as text and lights n of 10 bars.
        int n = std::stoi(base.substr(6));
        tile(img, state, "SHOCK SENSITIVITY", "LEVEL " + std::to_string(n), Icon(icon_shock), n, 10);
    } else if (base == "format")
        tile(img, state, "SD CARD", "FORMAT", Icon(icon_card));
    else if (base == "normal_icon")
        tile(img, state, "RECORDINGS", "NORMAL", Icon(icon_play));
    else if (base == "event_icon")
        tile(img, state, "RECORDINGS", "EVENT", Icon(icon_event));
    else if (base == "motion_icon")
        tile(img, state, "RECORDINGS", "MOTION", Icon(icon_motion));
    else if (base == "manual_icon")
        tile(img, state, "RECORDINGS", "MANUAL", Icon(icon_manual));
    else
        return false;
    return true;
}

// ---- output ---------------------------------------------------------------

int make_dirs(const std::string& file) {
    // Creates each parent folder of the file in turn and accepts folders that already exist. Index
    // 0 is skipped so that a leading slash is not taken as a folder. For "a/b/c.png" it makes "a",
    // then "a/b".
    for (size_t i = 1; i < file.size(); i++) {
        if (file[i] != '/')
            continue;
        std::string dir = file.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

int write_png(const std::string& path, const Image& img) {
    if (make_dirs(path) < 0)
        return -1;
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(img.w) * 3);
    int rc = -1;
    // If libpng reports an error, it jumps back here with a non-zero result, so rc stays -1 and
    // the cleanup below still runs.
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, fp);
        png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < img.h; y++) {
            for (int x = 0; x < img.w; x++) {
                const Color& c = img.px[size_t(y) * img.w + x];
                // Channels are clamped before rounding, since dithered pixels can exceed 1.
                row[3 * x] = png_byte(lroundf(clamp01(c.r) * 255));
                row[3 * x + 1] = png_byte(lroundf(clamp01(c.g) * 255));
                row[3 * x + 2] = png_byte(lroundf(clamp01(c.b) * 255));
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        rc = 0;
    }
    png_destroy_write_struct(&png, &info);
    // A failing fclose also makes the result -1, because buffered data may be written only at
    // close.
    if (fclose(fp) != 0)
        rc = -1;
    return rc;
}

Image crop(const Image& src, int x, int y, int w, int h) {
    // Parts of the crop that lie outside the source stay black, the default colour of a new Image.
    Image out(w, h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (x + c >= 0 && y + r >= 0 && x + c < src.w && y + r < src.h)
                out.px[size_t(r) * w + c] = src.px[size_t(y + r) * src.w + x + c];
    return out;
}

// Full coverage makes this a plain copy, with blend clipping whatever falls outside dst.
void paste(Image& dst, const Image& src, int x, int y) {
    for (int r = 0; r < src.h; r++)
        for (int c = 0; c < src.w; c++)
            dst.blend(x + c, y + r, src.px[size_t(r) * src.w + c], 1.f);
}

// Takes the text between the last slash and the last dot: ".../yes_1.png" gives "yes_1". A path
// without a slash starts at index 0, because npos + 1 wraps to 0.
std::string stem_of(const char* path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    return p.substr(slash + 1, dot - slash - 1);
}

struct Generator {
    std::string share;
    // A path is drawn only once. A picture listed on several screens keeps what lay under it on
    // the first screen that made it.
    std::map<std::string, Image> made; // by path
    int failures = 0;

    // Makes the picture of e (once) over under, and returns it.
    const Image* make(const IconEntry& e, const Image& under) {
        // A cached picture is returned as is, without drawing it again over the new under.
        auto it = made.find(e.path);
        if (it != made.end())
            return &it->second;
        // The drawing starts from a copy of what lies beneath, so its edges blend into it.
        Image img = under;
        if (!draw_picture(img, stem_of(e.path))) {
            fprintf(stderr, "picgen: no drawing for %s\n", e.path);
            failures++;
            // Failed names are not cached, so each later request for them is reported and counted
            // again.
            return nullptr;
        }
        if (write_png(share + "/" + e.path, img) < 0) {
            fprintf(stderr, "picgen: cannot write %s/%s: %s\n", share.c_str(), e.path, strerror(errno));
            failures++;
            return nullptr;
        }
        // std::map nodes stay in place when others are inserted, so the returned pointer stays
        // valid for later lookups.
        return &made.emplace(e.path, std::move(img)).first->second;
    }

    // One screen: background and title, then the buttons in slot order,
    // each drawn over the visible pictures of the other buttons before it
    // (not over its own normal picture, which it replaces when shown).
    void screen(const MenuScreenPictures& s, const Image& background) {
        // Only the title is pasted into base. Each button's backdrop is assembled separately from
        // base and the buttons before it.
        Image base = background;
        const IconCoords* tc = s.title->coords;
        // The title is drawn over its own crop of the background, then pasted into base so the
        // buttons see it.
        if (const Image* t = make(*s.title, crop(background, tc->x, tc->y, tc->width, tc->height)))
            paste(base, *t, tc->x, tc->y);
        // The button list ends at the first entry whose path is null.
        for (int i = 0; s.buttons[i].path != nullptr; i++) {
            const IconEntry& e = s.buttons[i];
            const IconCoords* c = e.coords;
            Image under = crop(base, c->x, c->y, c->width, c->height);
            for (int j = 0; j < i; j++) {
                const IconEntry& o = s.buttons[j];
                auto it = made.find(o.path);
                // An entry with the same coords pointer is another state of this button and is
                // left out. Earlier entries that are hidden or failed to draw are left out too.
                // Offsets are measured from this button's corner, and paste clips the rest.
                if (o.visible && o.coords != c && it != made.end())
                    paste(under, it->second, o.coords->x - c->x, o.coords->y - c->y);
            }
            // The result is not needed here; failures are already reported and counted inside
            // make.
            make(e, under);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: picgen SHARE_DIR REGULAR.ttf BOLD.ttf\n");
        // Exit status 2 is for a wrong argument count; 1 is for font and drawing failures.
        return 2;
    }
    if (FT_Init_FreeType(&g_fonts.lib) != 0 || FT_New_Face(g_fonts.lib, argv[2], 0, &g_fonts.regular) != 0 ||
        FT_New_Face(g_fonts.lib, argv[3], 0, &g_fonts.bold) != 0) {
        fprintf(stderr, "picgen: cannot open the fonts %s, %s\n", argv[2], argv[3]);
        return 1;
    }
    Generator gen;
    gen.share = argv[1];
    const IconCoords* bc = BackgroundPicture.coords;
    // The background is drawn over a black canvas of its own size, since nothing lies beneath it.
    const Image* background = gen.make(BackgroundPicture, Image(bc->width, bc->height));
    if (background != nullptr) {
        Image bg = *background;
        for (const MenuScreenPictures& s : MenuScreens)
            gen.screen(s, bg);
    }
    // The count is the number of distinct paths drawn and written successfully.
    printf("picgen: %zu pictures in %s/" PICS_DIR "\n", gen.made.size(), gen.share.c_str());
    FT_Done_Face(g_fonts.regular);
    FT_Done_Face(g_fonts.bold);
    FT_Done_FreeType(g_fonts.lib);
    // Success requires the background and every picture to have been drawn and written.
    return gen.failures == 0 && background != nullptr ? 0 : 1;
}
