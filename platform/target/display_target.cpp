// The OSD display plane on the recorder: the frame-buffer device with one
// virtual screen per buffer; showing a buffer pans the display onto it.
#include <fcntl.h>
#include <linux/fb.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/dmai.h"
#include "platform/dmai_buffer.h"

namespace {
constexpr int kMaxBufs = 8;
}

struct Display_Object {
    int fd;
    void* map;
    size_t mapSize;
    struct fb_var_screeninfo var;
    int numBufs;
    int work;
    Buffer_Handle bufs[kMaxBufs];
};

namespace {

void release(Display_Object* d) {
    for (Buffer_Handle b : d->bufs)
        Buffer_delete(b);
    if (d->map != nullptr)
        munmap(d->map, d->mapSize);
    if (d->fd >= 0)
        close(d->fd);
    free(d);
}

// Sets the RGB565 mode with room for every buffer below the first.
int configure(Display_Object* d, const Display_Attrs& a) {
    if (ioctl(d->fd, FBIOGET_VSCREENINFO, &d->var) < 0)
        return -1;
    d->var.xres = static_cast<uint32_t>(a.width);
    d->var.yres = static_cast<uint32_t>(a.height);
    d->var.xres_virtual = static_cast<uint32_t>(a.width);
    d->var.yres_virtual = static_cast<uint32_t>(a.height * a.numBufs);
    d->var.xoffset = 0;
    d->var.yoffset = 0;
    d->var.bits_per_pixel = 16;
    if (ioctl(d->fd, FBIOPUT_VSCREENINFO, &d->var) < 0)
        return -1;
    return ioctl(d->fd, FBIOGET_VSCREENINFO, &d->var);
}

} // namespace

Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs) {
    const Display_Attrs& a = attrs != nullptr ? *attrs : Display_Attrs_DM365_OSD_DEFAULT;
    if (a.numBufs < 1 || a.numBufs > kMaxBufs || a.width <= 0 || a.height <= 0)
        return nullptr;
    Display_Object* d = static_cast<Display_Object*>(calloc(1, sizeof(Display_Object)));
    if (d == nullptr)
        return nullptr;
    d->fd = open(a.displayDevice != nullptr ? a.displayDevice : "/dev/fb/0", O_RDWR | O_CLOEXEC);
    struct fb_fix_screeninfo fix;
    if (d->fd < 0 || configure(d, a) < 0 || ioctl(d->fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        release(d);
        return nullptr;
    }
    const size_t planeSize = static_cast<size_t>(fix.line_length) * static_cast<size_t>(a.height);
    d->mapSize = planeSize * static_cast<size_t>(a.numBufs);
    if (d->mapSize > fix.smem_len) {
        release(d);
        return nullptr;
    }
    void* map = mmap(nullptr, d->mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0);
    if (map == MAP_FAILED) {
        release(d);
        return nullptr;
    }
    d->map = map;
    d->numBufs = a.numBufs;
    for (int i = 0; i < d->numBufs; ++i) {
        int8_t* plane = static_cast<int8_t*>(map) + planeSize * static_cast<size_t>(i);
        d->bufs[i] = dmai_buffer_view(plane, a.width, a.height, static_cast<int32_t>(fix.line_length));
        if (d->bufs[i] == nullptr) {
            release(d);
            return nullptr;
        }
    }
    d->work = d->numBufs > 1 ? 1 : 0; // buffer 0 is on screen
    return d;
}

int Display_get(Display_Handle d, Buffer_Handle* out) {
    if (d == nullptr || out == nullptr)
        return -1;
    *out = d->bufs[d->work];
    return 0;
}

int Display_put(Display_Handle d, Buffer_Handle b) {
    if (d == nullptr)
        return -1;
    for (int i = 0; i < d->numBufs; ++i) {
        if (d->bufs[i] != b)
            continue;
        d->var.yoffset = static_cast<uint32_t>(i) * d->var.yres;
        if (ioctl(d->fd, FBIOPAN_DISPLAY, &d->var) < 0)
            return -1;
        d->work = (i + 1) % d->numBufs;
        return 0;
    }
    return -1;
}

int Display_delete(Display_Handle d) {
    if (d == nullptr)
        return -1;
    release(d);
    return 0;
}
