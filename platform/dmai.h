// dmai.h - our small stand-in for the parts of the platform's video kit
// that the controller uses: the OSD display plane with its buffers, buffer
// queries, the front-key reader and the start gate. Written from what the
// controller expects of them; both builds provide it (the recorder draws
// into the frame-buffer device, the virtual board into memory planes the
// board can snapshot).
#pragma once

#include <stdint.h>

// Video standards (the numbers the controller stores and compares).
enum VideoStd_Type {
    VideoStd_AUTO = 0,
    VideoStd_CIF = 1,
    VideoStd_SIF_NTSC = 2,
    VideoStd_SIF_PAL = 3,
    VideoStd_VGA = 4,
    VideoStd_D1_NTSC = 5,
    VideoStd_D1_PAL = 6,
    VideoStd_480P = 7,
    VideoStd_576P = 8,
    VideoStd_720P_60 = 9,
    VideoStd_720P_50 = 10,
    VideoStd_1080I_25 = 11,
    VideoStd_1080I_30 = 12,
    VideoStd_1080P_25 = 13,
    VideoStd_1080P_30 = 14,
};

enum Display_Output { Display_Output_SVIDEO = 0, Display_Output_COMPOSITE = 1, Display_Output_COMPONENT = 2 };

enum ColorSpace_Type {
    ColorSpace_NOTSET = -1,
    ColorSpace_YUV422PSEMI = 0, // luma plane, then interleaved Cb/Cr plane
    ColorSpace_RGB565 = 1,
    ColorSpace_UYVY = 2,
    ColorSpace_YUV420PSEMI = 3,
    ColorSpace_ATTRIBUTE = 4, // the OSD attribute window: 4 bits per pixel, two pixels a byte
};

struct BufferGfx_Dimensions {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t lineLength; // bytes per line (of the luma plane for YUV)
};

typedef struct Buffer_Object* Buffer_Handle;

int8_t* Buffer_getUserPtr(Buffer_Handle b);
int32_t Buffer_getSize(Buffer_Handle b);
int BufferGfx_getDimensions(Buffer_Handle b, BufferGfx_Dimensions* dim);
ColorSpace_Type BufferGfx_getColorSpace(Buffer_Handle b);
// A graphics buffer in ordinary memory (tests, off-screen drawing).
// Null on failure. Layouts (L = lineLength, S = Buffer_getSize, H = height):
//  - RGB565: L = width * 2, S = L * H; pixel (x, y) is the native 16-bit
//    word at byte y*L + 2x (red bits 15-11, green 10-5, blue 4-0).
//  - YUV 4:2:2 semi-planar: L = width (one luma byte per pixel),
//    S = 2 * L * H: the luma plane (H rows of L bytes), then the chroma
//    plane of the same shape starting at S / 2. The luma byte of (x, y) is
//    at y*L + x, its chroma byte at S/2 + y*L + x: Cb for even x, Cr for odd.
// The graphics units rely only on these formulas and on S.
Buffer_Handle BufferGfx_create(int32_t width, int32_t height, ColorSpace_Type cs);
void Buffer_delete(Buffer_Handle b);

struct Display_Attrs {
    int numBufs;
    const char* displayDevice;
    int videoStd;
    int videoOutput;
    ColorSpace_Type colorSpace;
    int width;  // -1: the device's own
    int height; // -1: the device's own
};
// The OSD attribute window: the transparency of the OSD plane, one nibble
// per pixel (the byte written fills two pixels).
#define DISPLAY_ATTR_DEVICE "/dev/fb/2"
// DM365 on-screen-display defaults: two RGB565 buffers of 720 x 480 on
// "/dev/fb/0", D1 NTSC, composite output.
extern const Display_Attrs Display_Attrs_DM365_OSD_DEFAULT;

typedef struct Display_Object* Display_Handle;
Display_Handle Display_create(Buffer_Handle unused, const Display_Attrs* attrs);
// Takes the display's working buffer for drawing. 0 or -1.
int Display_get(Display_Handle d, Buffer_Handle* out);
// Gives the buffer back and shows it; the next get returns the other one.
int Display_put(Display_Handle d, Buffer_Handle b);
int Display_delete(Display_Handle d);

// The record of the latest input event shared by a key reader and its
// consumer (24 bytes). The front-key reader object is this record itself.
struct KeyRecord {
    int32_t fd;         // descriptor of the input device
    int32_t reserved;
    uint16_t code;      // raw Linux key code of the latest event, 0 = free
    uint16_t pad;
    int32_t value;      // 1 pressed, 0 released, 2 auto-repeat
    int32_t sec;        // time stamp of the event
    int32_t usec;
};
static_assert(sizeof(KeyRecord) == 24, "KeyRecord is 24 bytes");

struct Ir_Attrs {
    const char* device; // "/dev/input/event0"
};
extern const Ir_Attrs Ir_Attrs_DEFAULT;
typedef KeyRecord* Ir_Handle;
// Opens the front-key device and returns its zeroed record, or null.
Ir_Handle Ir_create(const Ir_Attrs* attrs);
// Discards every input event already waiting on the device.
int Ir_fflush(Ir_Handle h);
int Ir_delete(Ir_Handle h);

// The start gate: threads call Pause_test and block while it is on.
struct Pause_Attrs {
    int dummy;
};
extern const Pause_Attrs Pause_Attrs_DEFAULT;
typedef struct Pause_Object* Pause_Handle;
Pause_Handle Pause_create(const Pause_Attrs* attrs);
void Pause_on(Pause_Handle p);   // close the gate
void Pause_off(Pause_Handle p);  // open the gate, releasing every waiter
void Pause_test(Pause_Handle p); // wait while the gate is closed
int Pause_delete(Pause_Handle p);

void Dmai_init(void);
