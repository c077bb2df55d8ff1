// Kavri_interface.h - frame access on top of KavriDrvMsg: maps the audio-
// video server's frame memory (through CMEM) and dispatches the frame
// commands by a field code. No flow of the recorder uses it; it is kept
// for tools that read frames.
#pragma once

#include <stdint.h>

#include "msg/KavriDrvMsg.h"

// Field codes: an operation and a stream format, AV_FIELD(op, format).
enum AvDataOp {
    AV_OP_LOCK = 1,     // lock the frame with the given serial
    AV_OP_UNLOCK = 2,   // release it
    AV_OP_CURRENT = 3,  // the newest frame
    AV_OP_WAIT_NEW = 4, // wait for a frame newer than the last
    AV_OP_IFRAME = 5,   // lock the newest I-frame
    AV_OP_VOLUME = 6,   // volume information
};
#define AV_FIELD(op, format) (((op) << 8) | ((format) & 0xff))

// Results of GetAVData.
enum {
    AV_DATA_OK = 0,
    AV_DATA_REFUSED = -1,  // the server answered with an error
    AV_DATA_NO_MEMORY = -2, // frame memory not mapped (func_get_mem)
    AV_DATA_BAD_FIELD = -3,
    AV_DATA_OUTSIDE = -4,  // the frame's offset lies outside the mapping
};

struct AvData {
    FrameInfo info;
    const uint8_t* ptr; // the frame in the mapped memory, or null
};

// Asks for the frame memory and maps it. 0 or -1.
int func_get_mem(void);
// One frame command per field code; AV_DATA_* result.
int GetAVData(int field, int serial, AvData* out);
// Unmaps the frame memory and closes the driver. 0, or -1 when nothing
// was mapped.
int KavriInterfaceExit(void);
void PrintInfo(const FrameInfo* info);
