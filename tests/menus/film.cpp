/*
 * Compares the board's numbered on-screen snapshots with the pictures or buffers they should show.
 * Film::wait reads each frame in turn from the trace, loads its PNG and hands it to a predicate.
 * The Frame checks compare colours only after passing the expected colour through RGB565, as the
 * board's screen does.
 */
#include "tests/menus/film.h"

namespace menufilm {

namespace {
uint32_t pixel(const Png_Object* p, int x, int y) { return gfxtest::png_pixel(p, x, y); }

// What the board's snapshot makes of an RGB565 value.
uint32_t widened(uint16_t v) {
    // Each field is shifted up to 8 bits with zero low bits: 0xFFFF gives r 0xF8, g 0xFC, b 0xF8.
    const uint8_t r = static_cast<uint8_t>((v >> 11) << 3), g = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2),
                  b = static_cast<uint8_t>((v & 0x1F) << 3);
    return gfxtest::through_rgb565(r, g, b);
}
} // namespace

// Adjacent string literals join, so PICS_DIR must be a literal.
std::string pic(const std::string& rel) { return std::string(DVR_SHARE_DIR) + "/" PICS_DIR + rel; }

bool Frame::shows(const std::string& rel, const IconCoords& at) const {
    gfxtest::PngPtr want(Png_create(pic(rel).c_str()));
    if (png == nullptr || want == nullptr)
        return false;
    // Only every second pixel on every second row is checked, at the picture's offset in the
    // frame.
    for (int y = 0; y < want->height; y += 2)
        for (int x = 0; x < want->width; x += 2) {
            int i = y * want->width + x;
            if (pixel(png.get(), at.x + x, at.y + y) !=
                gfxtest::through_rgb565(want->red[i], want->green[i], want->blue[i]))
                return false;
        }
    return true;
}

bool Frame::shows(Buffer_Handle want, const IconCoords& area) const {
    if (png == nullptr)
        return false;
    // Every pixel of the area is checked against the same position in the buffer.
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (pixel(png.get(), x, y) != widened(gfxtest::rgb565_at(want, x, y)))
                return false;
    return true;
}

bool Frame::black() const {
    // Samples every fourth pixel on every fourth row; any non-zero value fails.
    for (int y = 0; y < png->height; y += 4)
        for (int x = 0; x < png->width; x += 4)
            if (pixel(png.get(), x, y) != 0)
                return false;
    return true;
}

// Frames are taken strictly in order. next_ moves past every frame examined, including ones that
// fail to load or don't match, so the next call starts after them. The timeout applies to each
// frame, not to the whole call.
bool Film::wait(const std::function<bool(const Frame&)>& want, Frame* out, int timeout_ms) {
    for (;;) {
        vbtest::Entry e;
        if (!b_.wait_for("osd", {{"film", name_}, {"frame", std::to_string(next_)}}, timeout_ms, &e))
            return false;
        ++next_;
        Frame f;
        f.entry = e;
        f.png.reset(Png_create(e.get("png").c_str()));
        if (f.png != nullptr && want(f)) {
            if (out != nullptr)
                *out = std::move(f);
            return true;
        }
    }
}

} // namespace menufilm
