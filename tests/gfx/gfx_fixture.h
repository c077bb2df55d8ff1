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

} // namespace gfxtest
