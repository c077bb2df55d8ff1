// The OSD display plane on the virtual board: the planes live in the board
// file "/board/osd" (OsdHeader, then the buffers), which the board reads to
// take snapshots. `shown` tells it which buffer is on screen.
//
// The OSD attribute window (DISPLAY_ATTR_DEVICE) is the file
// "/board/osd_attr" laid out the same way: planes of the OSD's size at
// 4 bits per pixel. Every buffer given back to it is traced as
// {"kind":"osdattr","value":V}, V being the byte the whole buffer is
// filled with (-1 when its bytes differ), so a trace shows each
// transparency set.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dmai.h"
#include "platform/dmai_buffer.h"
#include "platform/vboard/board_client.h"

namespace {

bool header_matches(const OsdHeader* h, const Display_Attrs& a, int32_t lineLength) {
    return h->magic == VB_OSD_MAGIC && h->width == a.width && h->height == a.height && h->lineLength == lineLength &&
           h->numBufs == a.numBufs && h->shown >= 0 && h->shown < a.numBufs;
}

OsdHeader* header_of(Display_Object* d) { return static_cast<OsdHeader*>(d->map); }

// Maps the planes file, (re)making it when its size or header does not fit
// the attributes. 0 or -1.
int map_planes(Display_Object* d, const char* file, const Display_Attrs& a, int32_t lineLength, size_t total) {
    d->fd = open(vb_path(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    if (d->fd < 0 || fstat(d->fd, &st) < 0)
        return -1;
    bool fresh = static_cast<size_t>(st.st_size) != total;
    if (fresh && (ftruncate(d->fd, 0) < 0 || ftruncate(d->fd, static_cast<off_t>(total)) < 0))
        return -1;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0);
    if (map == MAP_FAILED)
        return -1;
    d->map = map;
    d->mapSize = total;
    OsdHeader* h = header_of(d);
    if (fresh || !header_matches(h, a, lineLength)) {
        memset(map, 0, total);
        h->width = a.width;
        h->height = a.height;
        h->lineLength = lineLength;
        h->numBufs = a.numBufs;
        h->shown = 0;
        __atomic_store_n(&h->magic, VB_OSD_MAGIC, __ATOMIC_RELEASE);
    }
    return 0;
}

bool is_attribute_window(const Display_Attrs& a) {
    return a.displayDevice != nullptr && strcmp(a.displayDevice, DISPLAY_ATTR_DEVICE) == 0;
}

// The byte a whole buffer is filled with, or -1.
int fill_value(Buffer_Handle b) {
    const int8_t* p = Buffer_getUserPtr(b);
    const int32_t n = Buffer_getSize(b);
    if (p == nullptr || n <= 0)
        return -1;
    for (int32_t i = 1; i < n; ++i)
        if (p[i] != p[0])
            return -1;
    return static_cast<uint8_t>(p[0]);
}

} // namespace

Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs) {
    Display_Attrs a = attrs != nullptr ? *attrs : Display_Attrs_DM365_OSD_DEFAULT;
    const bool attr = is_attribute_window(a);
    // The device's own size is the OSD's.
    if (a.width <= 0 && attr)
        a.width = Display_Attrs_DM365_OSD_DEFAULT.width;
    if (a.height <= 0 && attr)
        a.height = Display_Attrs_DM365_OSD_DEFAULT.height;
    if (a.numBufs < 1 || a.numBufs > kDisplayMaxBufs || a.width <= 0 || a.height <= 0 || a.width > 4096 ||
        a.height > 4096 || (attr && a.width % 2 != 0))
        return nullptr;
    const int32_t lineLength = attr ? a.width / 2 : a.width * 2;
    const size_t planeSize = static_cast<size_t>(lineLength) * static_cast<size_t>(a.height);
    const size_t total = sizeof(OsdHeader) + planeSize * static_cast<size_t>(a.numBufs);

    Display_Object* d = display_alloc();
    if (d == nullptr)
        return nullptr;
    int8_t* planes = nullptr;
    if (map_planes(d, attr ? "osd_attr" : "osd", a, lineLength, total) == 0)
        planes = static_cast<int8_t*>(d->map) + sizeof(OsdHeader);
    if (planes == nullptr || display_planes(d, planes, a.numBufs, a.width, a.height, lineLength) < 0) {
        display_release(d);
        return nullptr;
    }
    if (attr) {
        d->attribute = true;
        for (int i = 0; i < d->numBufs; ++i)
            d->bufs[i]->colorSpace = ColorSpace_ATTRIBUTE;
    }
    // Never hand out the buffer on screen.
    d->work = (header_of(d)->shown + 1) % d->numBufs;
    return d;
}

int display_show(Display_Object* d, int index) {
    __atomic_store_n(&header_of(d)->shown, index, __ATOMIC_RELEASE);
    if (d->attribute)
        vb_tracef("\"kind\":\"osdattr\",\"value\":%d", fill_value(d->bufs[index]));
    return 0;
}
