// The OSD display plane on the virtual board: the planes live in the board
// file "/board/osd" (OsdHeader, then the buffers), which the board reads to
// take snapshots. `shown` tells it which buffer is on screen.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dmai.h"
#include "platform/dmai_buffer.h"
#include "platform/vboard/board_client.h"

namespace {
constexpr int kMaxBufs = 8;
}

struct Display_Object {
    int fd;
    void* map;
    size_t mapSize;
    OsdHeader* header;
    int numBufs;
    int work; // the buffer Display_get hands out
    Buffer_Handle bufs[kMaxBufs];
};

namespace {

bool header_matches(const OsdHeader* h, const Display_Attrs& a, int32_t lineLength) {
    return h->magic == VB_OSD_MAGIC && h->width == a.width && h->height == a.height && h->lineLength == lineLength &&
           h->numBufs == a.numBufs && h->shown >= 0 && h->shown < a.numBufs;
}

void release(Display_Object* d) {
    for (Buffer_Handle b : d->bufs)
        Buffer_delete(b);
    if (d->map != nullptr)
        munmap(d->map, d->mapSize);
    if (d->fd >= 0)
        close(d->fd);
    free(d);
}

} // namespace

Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs) {
    const Display_Attrs& a = attrs != nullptr ? *attrs : Display_Attrs_DM365_OSD_DEFAULT;
    if (a.numBufs < 1 || a.numBufs > kMaxBufs || a.width <= 0 || a.height <= 0 || a.width > 4096 || a.height > 4096)
        return nullptr;
    const int32_t lineLength = a.width * 2;
    const size_t planeSize = static_cast<size_t>(lineLength) * static_cast<size_t>(a.height);
    const size_t total = sizeof(OsdHeader) + planeSize * static_cast<size_t>(a.numBufs);

    Display_Object* d = static_cast<Display_Object*>(calloc(1, sizeof(Display_Object)));
    if (d == nullptr)
        return nullptr;
    d->fd = open(vb_path("osd").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    if (d->fd < 0 || fstat(d->fd, &st) < 0) {
        release(d);
        return nullptr;
    }
    bool fresh = static_cast<size_t>(st.st_size) != total;
    if (fresh && (ftruncate(d->fd, 0) < 0 || ftruncate(d->fd, static_cast<off_t>(total)) < 0)) {
        release(d);
        return nullptr;
    }
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0);
    if (map == MAP_FAILED) {
        release(d);
        return nullptr;
    }
    d->map = map;
    d->mapSize = total;
    d->header = static_cast<OsdHeader*>(map);
    if (fresh || !header_matches(d->header, a, lineLength)) {
        memset(map, 0, total);
        d->header->width = a.width;
        d->header->height = a.height;
        d->header->lineLength = lineLength;
        d->header->numBufs = a.numBufs;
        d->header->shown = 0;
        __atomic_store_n(&d->header->magic, VB_OSD_MAGIC, __ATOMIC_RELEASE);
    }
    d->numBufs = a.numBufs;
    int8_t* planes = static_cast<int8_t*>(map) + sizeof(OsdHeader);
    for (int i = 0; i < d->numBufs; ++i) {
        d->bufs[i] = dmai_buffer_view(planes + planeSize * static_cast<size_t>(i), a.width, a.height, lineLength);
        if (d->bufs[i] == nullptr) {
            release(d);
            return nullptr;
        }
    }
    // Never hand out the buffer on screen.
    d->work = (d->header->shown + 1) % d->numBufs;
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
        if (d->bufs[i] == b) {
            __atomic_store_n(&d->header->shown, i, __ATOMIC_RELEASE);
            d->work = (i + 1) % d->numBufs;
            return 0;
        }
    }
    return -1;
}

int Display_delete(Display_Handle d) {
    if (d == nullptr)
        return -1;
    release(d);
    return 0;
}
