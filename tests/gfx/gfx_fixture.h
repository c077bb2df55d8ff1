// Helpers of the graphics tests: temporary folders, PNG files written with
// libpng, display buffers and pixel access.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/Png.h"
#include "platform/dmai.h"

namespace gfxtest {

// A folder of its own under the system's temporary folder, removed with
// everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One picture to write: rows of already packed samples as libpng expects
// them for the colour type and bit depth.
struct PngFixture {
    int width = 0;
    int height = 0;
    int colorType = 0; // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette; // r, g, b per entry
    std::vector<uint8_t> trans;   // tRNS alpha per palette entry
};
void write_png(const std::string& path, const PngFixture& fixture);

struct BufferDeleter {
    void operator()(Buffer_Object* b) const { Buffer_delete(b); }
};
using BufferPtr = std::unique_ptr<Buffer_Object, BufferDeleter>;

struct PngDeleter {
    void operator()(Png_Object* p) const { Png_delete(p); }
};
using PngPtr = std::unique_ptr<Png_Object, PngDeleter>;

// A buffer of exactly width x height pixels in cs, every byte set to fill.
BufferPtr make_buffer(int width, int height, ColorSpace_Type cs, uint8_t fill = 0);

// Pixel access by the documented layouts.
uint16_t rgb565_at(Buffer_Handle b, int x, int y);
void set_rgb565(Buffer_Handle b, int x, int y, uint16_t v);
uint8_t luma_at(Buffer_Handle b, int x, int y);
uint8_t chroma_at(Buffer_Handle b, int x, int y);
// All bytes of the buffer.
std::vector<uint8_t> bytes_of(Buffer_Handle b);

// The 24-bit colour (0xRRGGBB) of a decoded picture's pixel.
inline uint32_t png_pixel(const Png_Object* p, int x, int y) {
    int i = y * p->width + x;
    return uint32_t(p->red[i]) << 16 | uint32_t(p->green[i]) << 8 | p->blue[i];
}

// What an RGB565 display shows for a 24-bit colour (the board widens the
// five and six bits by repeating their top bits).
inline uint32_t through_rgb565(uint8_t r, uint8_t g, uint8_t b) {
    unsigned r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
    return (r5 << 3 | r5 >> 2) << 16 | (g6 << 2 | g6 >> 4) << 8 | (b5 << 3 | b5 >> 2);
}

} // namespace gfxtest
