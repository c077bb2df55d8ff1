// Png_create on arbitrary file contents; a decoded picture is then drawn
// at a few places into small buffers of both formats, cut at every edge.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>

#include "gfx/Png.h"

namespace {
int s_fd = -1;
char s_path[64];
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (s_fd < 0) {
        s_fd = memfd_create("fuzz_png", 0);
        if (s_fd < 0)
            return 0;
        snprintf(s_path, sizeof s_path, "/proc/self/fd/%d", s_fd);
    }
    if (ftruncate(s_fd, 0) != 0 || pwrite(s_fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    Png_Handle p = Png_create(s_path);
    if (p == nullptr)
        return 0;
    for (ColorSpace_Type cs : {ColorSpace_RGB565, ColorSpace_YUV422PSEMI}) {
        Buffer_Handle b = BufferGfx_create(13, 7, cs);
        Png_show(p, -3, -2, b);
        Png_show(p, 10, 5, b);
        Png_Bitblt(p, 1, 1, 9, 9, p->width / 2, p->height / 2, b);
        Buffer_delete(b);
    }
    Png_delete(p);
    return 0;
}
