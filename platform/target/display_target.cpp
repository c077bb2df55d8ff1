// The OSD display plane on the recorder: the frame-buffer device with one
// virtual screen per buffer; showing a buffer pans the display onto it.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/dmai.h"
#include "platform/dmai_buffer.h"

namespace {

// Sets the RGB565 mode with room for every buffer below the first.
int configure(int fd, const Display_Attrs& a) {
    struct fb_var_screeninfo var;
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0)
        return -1;
    var.xres = static_cast<uint32_t>(a.width);
    var.yres = static_cast<uint32_t>(a.height);
    var.xres_virtual = static_cast<uint32_t>(a.width);
    var.yres_virtual = static_cast<uint32_t>(a.height * a.numBufs);
    var.xoffset = 0;
    var.yoffset = 0;
    var.bits_per_pixel = 16;
    return ioctl(fd, FBIOPUT_VSCREENINFO, &var);
}

// A size of -1 takes the device's own, and the device keeps its format.
int device_size(int fd, Display_Attrs& a) {
    struct fb_var_screeninfo var;
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0)
        return -1;
    a.width = static_cast<int>(var.xres);
    a.height = static_cast<int>(var.yres);
    return 0;
}

} // namespace

Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs) {
    Display_Attrs a = attrs != nullptr ? *attrs : Display_Attrs_DM365_OSD_DEFAULT;
    const bool deviceSize = a.width <= 0 || a.height <= 0;
    if (a.numBufs < 1 || a.numBufs > kDisplayMaxBufs)
        return nullptr;
    Display_Object* d = display_alloc();
    if (d == nullptr)
        return nullptr;
    d->fd = open(a.displayDevice != nullptr ? a.displayDevice : "/dev/fb/0", O_RDWR | O_CLOEXEC);
    struct fb_fix_screeninfo fix;
    const int set = d->fd < 0 ? -1 : deviceSize ? device_size(d->fd, a) : configure(d->fd, a);
    if (set < 0 || a.width <= 0 || a.height <= 0 || ioctl(d->fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        display_release(d);
        return nullptr;
    }
    const size_t planeSize = static_cast<size_t>(fix.line_length) * static_cast<size_t>(a.height);
    const size_t total = planeSize * static_cast<size_t>(a.numBufs);
    void* map = total <= fix.smem_len ? mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        display_release(d);
        return nullptr;
    }
    d->map = map;
    d->mapSize = total;
    if (display_planes(d, static_cast<int8_t*>(map), a.numBufs, a.width, a.height,
                       static_cast<int32_t>(fix.line_length)) < 0) {
        display_release(d);
        return nullptr;
    }
    d->work = d->numBufs > 1 ? 1 : 0; // buffer 0 is on screen
    return d;
}

int display_show(Display_Object* d, int index) {
    struct fb_var_screeninfo var;
    if (ioctl(d->fd, FBIOGET_VSCREENINFO, &var) < 0)
        return -1;
    var.yoffset = static_cast<uint32_t>(index) * var.yres;
    return ioctl(d->fd, FBIOPAN_DISPLAY, &var) < 0 ? -1 : 0;
}
