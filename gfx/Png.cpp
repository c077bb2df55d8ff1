// Png - libpng decoding into planes and drawing them into buffers by rows.
#include "gfx/Png.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/Convert.h"
#include "gfx/Screen.h"

namespace {

// Everything a decode holds, so that one place releases it on any path.
// Kept outside the frame that calls setjmp: libpng's error return
// long-jumps back into that frame.
struct PngRead {
    // Each non-null member marks something release_read must free, so a PngRead must start zeroed.
    FILE* fp;
    png_structp png;
    png_infop info;
    png_bytep* rows;
    // Counts only the row buffers that were allocated. release_read frees exactly rows[0,
    // rowCount), even after a failure partway through.
    png_uint_32 rowCount;
    // Width and height are set only after a complete decode; split_planes reads them.
    png_uint_32 width;
    png_uint_32 height;
};

void release_read(PngRead* st) {
    if (st->rows != nullptr) {
        for (png_uint_32 i = 0; i < st->rowCount; i++)
            free(st->rows[i]);
        free(st->rows);
        st->rows = nullptr;
    }
    if (st->png != nullptr)
        png_destroy_read_struct(&st->png, st->info != nullptr ? &st->info : nullptr, nullptr);
    st->png = nullptr;
    st->info = nullptr;
    if (st->fp != nullptr)
        fclose(st->fp);
    // The members are nulled so that a second release does nothing.
    st->fp = nullptr;
}

void no_memory() { fprintf(stderr, "ERR: Failed to allocate memory for png image\n"); }

// Asks for 8-bit RGB rows whatever the file holds. Grey pictures are
// expanded to RGB rather than refused.
void request_rgb8(png_structp png, png_infop info) {
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    // These requests turn 16-bit samples into their high byte, drop alpha, widen 1/2/4-bit samples
    // to bytes, and turn palette and grey into RGB. Every input therefore decodes to 3 bytes per
    // pixel.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_packing(png);
    png_set_packswap(png);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Lets png_read_image assemble interlaced files in all their passes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_error long-jumps to the setjmp in read_rows, so this check ends the decode with -1.
    if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) < 3 * static_cast<png_size_t>(png_get_image_width(png, info)))
        png_error(png, "decoded rows are not 8-bit RGB");
}

// Reads the picture into st->rows. -1 after a message. Not inlined: the
// long jump must land in a frame that holds nothing but st.
__attribute__((noinline)) int read_rows(PngRead* st) {
    // Every png_error in the calls below, including the size limits and the RGB check, returns
    // here with -1. Whatever was allocated so far stays recorded in st for release_read.
    if (setjmp(png_jmpbuf(st->png))) {
        fprintf(stderr, "ERR: Failed png_jmpbuf\n");
        return -1;
    }
    png_init_io(st->png, st->fp);
    // The limit takes columns first, then rows. Larger pictures fail in png_read_info.
    png_set_user_limits(st->png, Png_MAX_COLUMNS, Png_MAX_ROWS);
    png_read_info(st->png, st->info);
    png_uint_32 width, height;
    int depth, type;
    png_get_IHDR(st->png, st->info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    request_rgb8(st->png, st->info);
    png_size_t rowBytes = png_get_rowbytes(st->png, st->info);
    st->rows = static_cast<png_bytep*>(calloc(height, sizeof(png_bytep)));
    if (st->rows == nullptr) {
        no_memory();
        return -1;
    }
    // rowCount is advanced only after a row buffer was allocated, so a failed allocation leaves it
    // at the count of rows that exist.
    for (; st->rowCount < height; st->rowCount++) {
        st->rows[st->rowCount] = static_cast<png_bytep>(malloc(rowBytes));
        if (st->rows[st->rowCount] == nullptr) {
            no_memory();
            return -1;
        }
    }
    png_read_image(st->png, st->rows);
    png_read_end(st->png, nullptr);
    st->width = width;
    st->height = height;
    return 0;
}

int split_planes(const PngRead* st, Png_Object* obj) {
    size_t n = static_cast<size_t>(st->width) * st->height;
    // malloc(0) may return null, so at least 1 byte is requested and an empty picture is not taken
    // as out of memory. On failure the planes already made are freed by Png_delete in Png_create.
    obj->red = static_cast<uint8_t*>(malloc(n ? n : 1));
    obj->green = static_cast<uint8_t*>(malloc(n ? n : 1));
    obj->blue = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (obj->red == nullptr || obj->green == nullptr || obj->blue == nullptr) {
        no_memory();
        return -1;
    }
    obj->width = static_cast<int>(st->width);
    obj->height = static_cast<int>(st->height);
    for (png_uint_32 r = 0; r < st->height; r++) {
        const png_byte* row = st->rows[r];
        size_t base = static_cast<size_t>(r) * st->width;
        for (png_uint_32 c = 0; c < st->width; c++) {
            // Decoded rows hold interleaved R G B bytes, so pixel c starts at byte 3c.
            obj->red[base + c] = row[3 * c];
            obj->green[base + c] = row[3 * c + 1];
            obj->blue[base + c] = row[3 * c + 2];
        }
    }
    return 0;
}

void draw_rgb565(const Png_Object* p, const Screen_Target& t, int64_t c0, int64_t c1, int64_t r0, int64_t r1,
                 int64_t dx, int64_t dy) {
    for (int64_t r = r0; r < r1; r++) {
        const size_t src = static_cast<size_t>(r) * p->width + c0;
        // dx is the buffer-minus-source column offset. With 2 bytes per RGB565 pixel, source
        // column c lands at byte 2 * (c + dx) of buffer row r + dy.
        uint8_t* out = t.pixels + (r + dy) * t.lineLength + 2 * (c0 + dx);
        Convert_rowRGB565(p->red + src, p->green + src, p->blue + src, static_cast<int>(c1 - c0), out);
    }
}

// The picture's YUV planes (see Png_Object::yuv), made on first use; null
// when there is no memory for them.
const uint8_t* yuv_planes(Png_Object* p) {
    // The acquire load pairs with the release in the compare-exchange below, so a thread that sees
    // the pointer also sees the filled planes.
    uint8_t* planes = __atomic_load_n(&p->yuv, __ATOMIC_ACQUIRE);
    if (planes != nullptr)
        return planes;
    const size_t n = static_cast<size_t>(p->width) * p->height;
    // The layout is luma at [0, n), chroma made with the picture's column 0 on an even buffer
    // column at [n, 2n), and chroma with column 0 on an odd column at [2n, 3n).
    planes = static_cast<uint8_t*>(malloc(3 * n));
    if (planes == nullptr)
        return nullptr;
    for (int r = 0; r < p->height; r++) {
        const size_t at = static_cast<size_t>(r) * p->width;
        Convert_rowYUV422(p->red + at, p->green + at, p->blue + at, p->width, 0, planes + at, planes + n + at);
        Convert_rowYUV422(p->red + at, p->green + at, p->blue + at, p->width, 1, planes + at, planes + 2 * n + at);
    }
    uint8_t* expected = nullptr;
    // If another thread installed its planes first, this copy is freed and theirs is used, so the
    // pointer is set only once.
    if (!__atomic_compare_exchange_n(&p->yuv, &expected, planes, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        free(planes); // another thread made them first
        return expected;
    }
    return planes;
}

void draw_yuv422(Png_Object* p, const Screen_Target& t, int64_t c0, int64_t c1, int64_t r0, int64_t r1, int64_t dx,
                 int64_t dy) {
    const uint8_t* planes = yuv_planes(p);
    const size_t n = static_cast<size_t>(p->width) * p->height;
    // The chroma plane whose column c0 has the parity of buffer column dx + c0.
    const bool sameParity = ((dx + c0) & 1) == (c0 & 1);
    // Buffer column = source column + dx, so when dx is even each column keeps its parity and the
    // plane at n fits; otherwise the plane at 2n fits. For example, with dx = 3, source column 0
    // lands on odd column 3.
    for (int64_t r = r0; r < r1; r++) {
        const size_t src = static_cast<size_t>(r) * p->width + c0;
        // Luma and chroma both hold one byte per pixel, with the same line length, so one offset
        // serves both planes.
        const int64_t line = (r + dy) * t.lineLength + dx + c0;
        const size_t count = static_cast<size_t>(c1 - c0);
        // The row is converted directly, given the parity of its first buffer column.
        if (planes == nullptr) { // no memory for the planes: convert as we go
            Convert_rowYUV422(p->red + src, p->green + src, p->blue + src, static_cast<int>(count),
                              static_cast<int>((dx + c0) & 1), t.pixels + line, t.chroma + line);
            continue;
        }
        memcpy(t.pixels + line, planes + src, count);
        memcpy(t.chroma + line, planes + (sameParity ? n : 2 * n) + src, count);
    }
}

// Source rectangle [sx, sx + w) x [sy, sy + h) to buffer (dx, dy), cut at
// the picture's and the buffer's edges on all four sides.
void blit(Png_Handle p, int dx, int dy, int w, int h, int sx, int sy, Buffer_Handle b) {
    if (p == nullptr || b == nullptr)
        return;
    ColorSpace_Type cs = BufferGfx_getColorSpace(b);
    if (cs != ColorSpace_RGB565 && cs != ColorSpace_YUV422PSEMI) {
        fprintf(stderr, "ERR: Png_show() not supporting image color format\n");
        return;
    }
    Screen_Target t;
    // A picture without planes draws nothing.
    if (Screen_target(b, &t) < 0 || p->red == nullptr)
        return;
    Convert_init();
    int64_t c0, c1, r0, r1;
    Screen_clip(sx, w, p->width, &c0, &c1);
    Screen_clip(sy, h, p->height, &r0, &r1);
    // buffer column = source column + offX: keep those in [0, width)
    const int64_t offX = static_cast<int64_t>(dx) - sx, offY = static_cast<int64_t>(dy) - sy;
    // Source column c lands on buffer column c + offX, so the visible columns must satisfy c >=
    // -offX and c < width - offX. For example, dx = -5 and sx = 0 give offX = -5, so c0 becomes 5.
    // 64-bit arithmetic keeps these sums from overflowing int.
    c0 = c0 > -offX ? c0 : -offX;
    c1 = c1 < t.width - offX ? c1 : t.width - offX;
    r0 = r0 > -offY ? r0 : -offY;
    r1 = r1 < t.height - offY ? r1 : t.height - offY;
    if (c0 >= c1 || r0 >= r1)
        return;
    if (cs == ColorSpace_RGB565)
        draw_rgb565(p, t, c0, c1, r0, r1, offX, offY);
    else
        draw_yuv422(p, t, c0, c1, r0, r1, offX, offY);
}

} // namespace

Png_Handle Png_create(const char* path) {
    Png_Object* obj = static_cast<Png_Object*>(calloc(1, sizeof(Png_Object)));
    if (obj == nullptr) {
        fprintf(stderr, "ERR: Failed to allocate space for Png Object\n");
        return nullptr;
    }
    Convert_init();
    // Zeroing tells release_read that nothing is open or allocated yet.
    PngRead st{};
    int ok = -1;
    // A null path counts as a file that failed to open.
    st.fp = path != nullptr ? fopen(path, "rb") : nullptr;
    if (st.fp == nullptr) {
        fprintf(stderr, "ERR: Failed to open image file [%s]\n", path != nullptr ? path : "(null)");
    } else if ((st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)) == nullptr) {
        fprintf(stderr, "ERR: Failed to create read struct\n");
    } else if ((st.info = png_create_info_struct(st.png)) == nullptr) {
        fprintf(stderr, "ERR: Failed to create info struct\n");
    } else if (read_rows(&st) == 0) {
        ok = split_planes(&st, obj);
    }
    // The decoder state is released on every path, whether it succeeded or failed.
    release_read(&st);
    if (ok < 0) {
        // Frees any planes that split_planes made before it failed.
        Png_delete(obj);
        return nullptr;
    }
    return obj;
}

int Png_delete(Png_Handle h) {
    if (h == nullptr)
        return 0;
    free(h->red);
    free(h->green);
    free(h->blue);
    // yuv stays null unless the picture was drawn into a YUV buffer.
    free(h->yuv);
    free(h);
    return 0;
}

void Png_show(Png_Handle h, int x, int y, Buffer_Handle b) {
    if (h != nullptr)
        blit(h, x, y, h->width, h->height, 0, 0, b);
}

void Png_Bitblt(Png_Handle h, int dstX, int dstY, int width, int height, int srcX, int srcY, Buffer_Handle b) {
    blit(h, dstX, dstY, width, height, srcX, srcY, b);
}
