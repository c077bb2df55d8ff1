// dmai_buffer.h - the buffer object behind Buffer_Handle, shared by the
// common buffer code and each build's display.
#pragma once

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
