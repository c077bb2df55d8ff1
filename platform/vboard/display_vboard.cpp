// The OSD display plane on the virtual board: the planes live in the board
// file "/board/osd" (OsdHeader, then the buffers), which the board reads to
// take snapshots. `shown` tells it which buffer is on screen.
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
int map_planes(Display_Object* d, const Display_Attrs& a, int32_t lineLength, size_t total) {
    d->fd = open(vb_path("osd").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

} // namespace

Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs) {
    const Display_Attrs& a = attrs != nullptr ? *attrs : Display_Attrs_DM365_OSD_DEFAULT;
    if (a.numBufs < 1 || a.numBufs > kDisplayMaxBufs || a.width <= 0 || a.height <= 0 || a.width > 4096 ||
        a.height > 4096)
        return nullptr;
    const int32_t lineLength = a.width * 2;
    const size_t planeSize = static_cast<size_t>(lineLength) * static_cast<size_t>(a.height);
    const size_t total = sizeof(OsdHeader) + planeSize * static_cast<size_t>(a.numBufs);

    Display_Object* d = display_alloc();
    if (d == nullptr)
        return nullptr;
    int8_t* planes = nullptr;
    if (map_planes(d, a, lineLength, total) == 0)
        planes = static_cast<int8_t*>(d->map) + sizeof(OsdHeader);
    if (planes == nullptr || display_planes(d, planes, a.numBufs, a.width, a.height, lineLength) < 0) {
        display_release(d);
        return nullptr;
    }
    // Never hand out the buffer on screen.
    d->work = (header_of(d)->shown + 1) % d->numBufs;
    return d;
}

int display_show(Display_Object* d, int index) {
    __atomic_store_n(&header_of(d)->shown, index, __ATOMIC_RELEASE);
    return 0;
}
