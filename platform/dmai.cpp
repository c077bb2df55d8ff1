// The parts of our video-kit stand-in that are the same on both builds:
// buffers, the key reader, the start gate.
#include "platform/dmai.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/dmai_buffer.h"

// In Display_Attrs field order: two buffers, the device, D1 NTSC, composite output, RGB565, 720 x
// 480.
const Display_Attrs Display_Attrs_DM365_OSD_DEFAULT = {
    2, "/dev/fb/0", VideoStd_D1_NTSC, Display_Output_COMPOSITE, ColorSpace_RGB565, 720, 480,
};
const Ir_Attrs Ir_Attrs_DEFAULT = {"/dev/input/event0"};
const Pause_Attrs Pause_Attrs_DEFAULT = {0};

void Dmai_init(void) {}

// ---- buffers ------------------------------------------------------------

int8_t* Buffer_getUserPtr(Buffer_Handle b) { return b != nullptr ? b->ptr : nullptr; }

int32_t Buffer_getSize(Buffer_Handle b) { return b != nullptr ? b->size : 0; }

int BufferGfx_getDimensions(Buffer_Handle b, BufferGfx_Dimensions* dim) {
    if (b == nullptr || dim == nullptr)
        return -1;
    *dim = b->dim;
    return 0;
}

ColorSpace_Type BufferGfx_getColorSpace(Buffer_Handle b) { return b != nullptr ? b->colorSpace : ColorSpace_NOTSET; }

// The view never owns ptr, so Buffer_delete frees only the object. Size is lineLength * height: a
// 720-wide RGB565 plane of 1440-byte lines and 480 rows is 691200 bytes.
Buffer_Handle dmai_buffer_view(int8_t* ptr, int32_t width, int32_t height, int32_t lineLength) {
    Buffer_Object* b = static_cast<Buffer_Object*>(calloc(1, sizeof(Buffer_Object)));
    if (b == nullptr)
        return nullptr;
    b->ptr = ptr;
    b->size = lineLength * height;
    b->dim = {0, 0, width, height, lineLength};
    b->colorSpace = ColorSpace_RGB565;
    b->owned = false;
    return b;
}

Buffer_Handle BufferGfx_create(int32_t width, int32_t height, ColorSpace_Type cs) {
    // Both layouts take two bytes per pixel; keep the size within int32.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > INT32_MAX / 2)
        return nullptr;
    int32_t lineLength;
    if (cs == ColorSpace_RGB565)
        lineLength = width * 2;
    else if (cs == ColorSpace_YUV422PSEMI)
        lineLength = width;
    else
        return nullptr;
    // Both layouts take two bytes per pixel, and the check above keeps this product within int32.
    // For 4 x 2: RGB565 has L 8 and size 16; YUV has L 4 and size 16, with chroma from byte 8.
    int32_t size = width * height * 2;
    int8_t* mem = static_cast<int8_t*>(calloc(1, static_cast<size_t>(size)));
    Buffer_Object* b = static_cast<Buffer_Object*>(calloc(1, sizeof(Buffer_Object)));
    // Either allocation may fail; free(nullptr) does nothing, so both are freed without testing
    // which one failed.
    if (mem == nullptr || b == nullptr) {
        free(mem);
        free(b);
        return nullptr;
    }
    b->ptr = mem;
    b->size = size;
    b->dim = {0, 0, width, height, lineLength};
    b->colorSpace = cs;
    b->owned = true;
    return b;
}

void Buffer_delete(Buffer_Handle b) {
    if (b == nullptr)
        return;
    // Only buffers from BufferGfx_create own their memory; display planes belong to the display's
    // mapping, which display_release unmaps.
    if (b->owned)
        free(b->ptr);
    free(b);
}

// ---- the display (the device part is each build's) -----------------------

Display_Object* display_alloc(void) {
    Display_Object* d = static_cast<Display_Object*>(calloc(1, sizeof(Display_Object)));
    // fd -1 marks "no device" so display_release skips close; calloc leaves map, work and every
    // bufs slot at zero or null.
    if (d != nullptr)
        d->fd = -1;
    return d;
}

int display_planes(Display_Object* d, int8_t* planes, int numBufs, int32_t width, int32_t height, int32_t lineLength) {
    // Plane i starts at planes + i * lineLength * height: with 1440-byte lines and 480 rows, plane
    // 1 starts at byte 691200. numBufs must stay within kDisplayMaxBufs, the size of bufs. On
    // failure, the views already made stay in bufs and display_release frees them.
    const size_t planeSize = static_cast<size_t>(lineLength) * static_cast<size_t>(height);
    d->numBufs = numBufs;
    for (int i = 0; i < numBufs; ++i) {
        d->bufs[i] = dmai_buffer_view(planes + planeSize * static_cast<size_t>(i), width, height, lineLength);
        if (d->bufs[i] == nullptr)
            return -1;
    }
    return 0;
}

void display_release(Display_Object* d) {
    // Walks every slot; unused slots are null, which Buffer_delete ignores.
    for (Buffer_Handle b : d->bufs)
        Buffer_delete(b);
    if (d->map != nullptr)
        munmap(d->map, d->mapSize);
    if (d->fd >= 0)
        close(d->fd);
    free(d);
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
    // Only one of this display's own buffers is accepted; any other buffer gets -1 and work is
    // unchanged, as it is when display_show fails.
    for (int i = 0; i < d->numBufs; ++i) {
        if (d->bufs[i] != b)
            continue;
        if (display_show(d, i) < 0)
            return -1;
        // The next get returns the plane after the one shown: with two buffers, putting 0 gives 1
        // next, and putting 1 gives 0.
        d->work = (i + 1) % d->numBufs;
        return 0;
    }
    return -1;
}

int Display_delete(Display_Handle d) {
    if (d == nullptr)
        return -1;
    display_release(d);
    return 0;
}

// ---- the key reader -----------------------------------------------------

Ir_Handle Ir_create(const Ir_Attrs* attrs) {
    // A null attrs or a null device falls back to the default device.
    const char* device = attrs != nullptr && attrs->device != nullptr ? attrs->device : Ir_Attrs_DEFAULT.device;
    // calloc zeroes the record, so code 0 means no event is waiting.
    KeyRecord* r = static_cast<KeyRecord*>(calloc(1, sizeof(KeyRecord)));
    if (r == nullptr)
        return nullptr;
    // Non-blocking: the reader polls, and a flush must end when the queue
    // is empty.
    r->fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r->fd < 0) {
        free(r);
        return nullptr;
    }
    return r;
}

int Ir_fflush(Ir_Handle h) {
    if (h == nullptr)
        return -1;
    char scratch[16 * 32];
    for (;;) {
        // Keeps reading while data comes and retries after a signal; an empty device (EAGAIN) or
        // end of file gives 0, any other error -1.
        ssize_t n = read(h->fd, scratch, sizeof scratch);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno != EAGAIN ? -1 : 0;
    }
}

int Ir_delete(Ir_Handle h) {
    if (h == nullptr)
        return -1;
    close(h->fd);
    free(h);
    return 0;
}

// ---- the start gate -----------------------------------------------------

struct Pause_Object {
    // Guards closed; Pause_test waits on cond and releases the mutex while it waits.
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool closed;
};

Pause_Handle Pause_create(const Pause_Attrs* attrs) {
    Pause_Object* p = static_cast<Pause_Object*>(calloc(1, sizeof(Pause_Object)));
    if (p == nullptr)
        return nullptr;
    pthread_mutex_init(&p->mutex, nullptr);
    pthread_cond_init(&p->cond, nullptr);
    p->closed = false;
    return p;
}

void Pause_on(Pause_Handle p) {
    pthread_mutex_lock(&p->mutex);
    // Only later Pause_test calls block; threads already past the gate carry on.
    p->closed = true;
    pthread_mutex_unlock(&p->mutex);
}

void Pause_off(Pause_Handle p) {
    pthread_mutex_lock(&p->mutex);
    p->closed = false;
    // Wakes every waiter; each rechecks closed, so the gate closed again at once holds them again.
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->mutex);
}

void Pause_test(Pause_Handle p) {
    pthread_mutex_lock(&p->mutex);
    while (p->closed)
        pthread_cond_wait(&p->cond, &p->mutex);
    pthread_mutex_unlock(&p->mutex);
}

int Pause_delete(Pause_Handle p) {
    if (p == nullptr)
        return -1;
    // No thread may still be waiting in Pause_test, since destroying a condition variable with
    // waiters is undefined.
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->mutex);
    free(p);
    return 0;
}
