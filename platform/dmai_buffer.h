// dmai_buffer.h - the objects behind Buffer_Handle and Display_Handle,
// shared by the common code (platform/dmai.cpp) and each build's display.
#pragma once

#include <stddef.h>

#include "platform/dmai.h"

struct Buffer_Object {
    int8_t* ptr;
    int32_t size;
    BufferGfx_Dimensions dim;
    ColorSpace_Type colorSpace;
    bool owned; // the memory is freed with the buffer (not a display plane)
};

// A buffer object over memory that somebody else owns (a display plane):
// RGB565, width x height, lineLength bytes per line. Null on failure.
Buffer_Handle dmai_buffer_view(int8_t* ptr, int32_t width, int32_t height, int32_t lineLength);

constexpr int kDisplayMaxBufs = 8;

// A display: numBufs planes in one shared mapping of a device or file.
struct Display_Object {
    int fd;
    void* map;
    size_t mapSize;
    int numBufs;
    int work; // the buffer Display_get hands out
    bool attribute; // the OSD attribute window (DISPLAY_ATTR_DEVICE)
    Buffer_Handle bufs[kDisplayMaxBufs];
};

// Each build: puts plane `index` on screen. 0 or -1.
int display_show(Display_Object* d, int index);
// A zeroed display object without a device (fd -1), or null.
Display_Object* display_alloc(void);
// Makes the buffer objects of numBufs planes of lineLength * height bytes
// laid one after the other from `planes`. 0 or -1.
int display_planes(Display_Object* d, int8_t* planes, int numBufs, int32_t width, int32_t height, int32_t lineLength);
// Frees the buffers, the mapping, the descriptor and the object.
void display_release(Display_Object* d);
