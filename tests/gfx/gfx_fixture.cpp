/*
 * Test helpers that create a private temporary folder removed with its contents on destruction,
 * write PNG files from in-memory rows with libpng, allocate display buffers filled with one byte
 * value, and read or write single pixels straight in a buffer's user memory. Every pixel offset is
 * y times the buffer's line length plus the column's byte offset, so the helpers rely on rows
 * starting lineLength bytes apart. For a semi-planar YUV buffer the chroma plane is read from half
 * the buffer size onward, with the same line length as the luma plane.
 */
#include "tests/gfx/gfx_fixture.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <stdexcept>

namespace gfxtest {

TempDir::TempDir() {
    // mkdtemp needs a writable, NUL-terminated template ending in XXXXXX, so the string is copied
    // into a vector that it can overwrite in place.
    std::string tmpl = (std::filesystem::temp_directory_path() / "test_gfx.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // gone.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_png(const std::string& path, const PngFixture& fixture) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any later libpng error jumps back here, so the structures and the file are released before
    // the exception leaves.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(fp);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.width), static_cast<png_uint_32>(fixture.height),
                 fixture.bitDepth, fixture.colorType, fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    // Palette bytes are taken three at a time, and a trailing incomplete triple is dropped: 10
    // bytes give 3 entries.
    for (size_t i = 0; i + 2 < fixture.palette.size(); i += 3)
        pal.push_back({fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
    if (!pal.empty())
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!fixture.trans.empty())
        png_set_tRNS(png, info, fixture.trans.data(), static_cast<int>(fixture.trans.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // Each row must already hold one packed row as libpng expects it; png_write_image takes
    // non-const row pointers.
    for (const auto& r : fixture.rows)
        rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
}

BufferPtr make_buffer(int width, int height, ColorSpace_Type cs, uint8_t fill) {
    BufferPtr b(BufferGfx_create(width, height, cs));
    if (!b)
        throw std::runtime_error("BufferGfx_create failed");
    // Every byte is set, including any bytes past the visible width, so tests can tell untouched
    // memory from drawn pixels.
    memset(Buffer_getUserPtr(b.get()), fill, static_cast<size_t>(Buffer_getSize(b.get())));
    return b;
}

namespace {
uint8_t* at(Buffer_Handle b, size_t offset) { return reinterpret_cast<uint8_t*>(Buffer_getUserPtr(b)) + offset; }
int line_of(Buffer_Handle b) {
    BufferGfx_Dimensions d{};
    BufferGfx_getDimensions(b, &d);
    return d.lineLength;
}
} // namespace

uint16_t rgb565_at(Buffer_Handle b, int x, int y) {
    uint16_t v;
    // memcpy avoids an unaligned 16-bit load. Pixel (3, 2) in a buffer with an 18-byte line sits
    // at 2*18 + 2*3 = 42.
    memcpy(&v, at(b, static_cast<size_t>(y) * line_of(b) + 2 * x), 2);
    return v;
}

void set_rgb565(Buffer_Handle b, int x, int y, uint16_t v) {
    memcpy(at(b, static_cast<size_t>(y) * line_of(b) + 2 * x), &v, 2);
}

uint8_t luma_at(Buffer_Handle b, int x, int y) { return *at(b, static_cast<size_t>(y) * line_of(b) + x); }

uint8_t chroma_at(Buffer_Handle b, int x, int y) {
    // Chroma is one byte per pixel column, in a plane that starts at half the buffer size.
    return *at(b, static_cast<size_t>(Buffer_getSize(b)) / 2 + static_cast<size_t>(y) * line_of(b) + x);
}

std::vector<uint8_t> bytes_of(Buffer_Handle b) {
    const uint8_t* p = at(b, 0);
    return std::vector<uint8_t>(p, p + Buffer_getSize(b));
}

} // namespace gfxtest
