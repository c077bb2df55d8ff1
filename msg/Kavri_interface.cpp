// Kavri_interface.cpp - see Kavri_interface.h.
#include "msg/Kavri_interface.h"

#include <stdio.h>
#include <string.h>

#include "msg/msg_diag.h"
#include "platform/cmem.h"

namespace {

// Base and size of the frame mapping, set together by func_get_mem and cleared together by
// KavriInterfaceExit; a null base means nothing is mapped.
uint8_t* s_base = nullptr;
uint32_t s_size = 0;

// The frame's bytes when its offset lies inside the mapping.
int locate(AvData* out)
{
    // The pointer is cleared first so that every failure path leaves out->ptr null.
    out->ptr = nullptr;
    if (s_base == nullptr)
        return AV_DATA_NO_MEMORY;
    // The word is read as unsigned, so a negative offset fails the bound check: -1 becomes
    // 0xFFFFFFFF, which is at least s_size, giving AV_DATA_OUTSIDE.
    uint32_t off = static_cast<uint32_t>(out->info.word[FRAME_OFFSET]);
    if (off >= s_size)
        return AV_DATA_OUTSIDE;
    out->ptr = s_base + off;
    return AV_DATA_OK;
}

// Any nonzero driver result becomes AV_DATA_REFUSED; only a zero result goes on to locate the
// frame's bytes.
int frame_result(int r, AvData* out)
{
    if (r != 0)
        return AV_DATA_REFUSED;
    return locate(out);
}

} // namespace

int func_get_mem(void)
{
    uint32_t phys = 0, size = 0;
    // The driver is queried on every call, before the existing-mapping check, so a failing query
    // returns -1 even when memory is already mapped.
    if (GetPhyMem(&phys, &size) != 0 || phys == 0 || size == 0) {
        MSG_DIAG("Error: Memory return Invalid\n");
        return -1;
    }
    // A repeated call keeps the first mapping and still reports success.
    if (s_base != nullptr) {
        MSG_DIAG("Warning: Memory map have been done before\n");
        return 0;
    }
    if (CMEM_users() == 0) {
        MSG_DIAG("allocPool: You must initialize CMEM before making API calls.");
        return -1;
    }
    void* p = CMEM_MMAP(phys, size);
    if (p == nullptr) {
        MSG_DIAG("allocPool: Failed to mmap buffer at physical address %#lx\n", static_cast<unsigned long>(phys));
        return -1;
    }
    // Base and size are stored only after the mapping succeeds, so a failed call leaves the state
    // unmapped.
    s_base = static_cast<uint8_t*>(p);
    s_size = size;
    return 0;
}

int GetAVData(int field, int serial, AvData* out)
{
    if (out == nullptr)
        return AV_DATA_BAD_FIELD;
    // The field splits into operation and format: AV_FIELD(3, 2) is 0x302, giving op 3
    // (AV_OP_CURRENT) and format 2.
    int op = field >> 8;
    int format = field & 0xff;
    // The output is zeroed before serial and format are written into the info words, so the driver
    // call reads them and every other word starts at zero.
    memset(out, 0, sizeof *out);
    out->info.word[FRAME_SERIAL] = serial;
    out->info.word[FRAME_FORMAT] = format;
    switch (op) {
    case AV_OP_LOCK:
        return frame_result(LockFrame(&out->info), out);
    case AV_OP_UNLOCK:
        // Unlock and volume never locate a frame, so ptr stays null for them.
        return UnlockFrame(&out->info) == 0 ? AV_DATA_OK : AV_DATA_REFUSED;
    case AV_OP_CURRENT:
        return frame_result(GetCurrentFrame(format, &out->info), out);
    case AV_OP_WAIT_NEW:
        return frame_result(WaitNewFrame(format, &out->info), out);
    case AV_OP_IFRAME:
        return frame_result(LockMpeg4IFrame(format, &out->info), out);
    case AV_OP_VOLUME:
        // Only a negative result counts as refusal here; any other value is AV_DATA_OK.
        return GetVolInfo(&out->info, format) < 0 ? AV_DATA_REFUSED : AV_DATA_OK;
    default:
        return AV_DATA_BAD_FIELD;
    }
}

int KavriInterfaceExit(void)
{
    int r = 0;
    // A zero size means nothing was mapped; the driver is closed in either branch.
    if (s_size == 0) {
        MSG_DIAG("Error: Maping size is zero!!\n");
        r = -1;
    } else {
        CMEM_UNMAP(s_base, s_size);
        s_base = nullptr;
        s_size = 0;
    }
    KavriDrvExit();
    return r;
}

void PrintInfo(const FrameInfo* info)
{
    if (info == nullptr)
        return;
    printf("frame: offset %d serial %d format %d\n", info->word[FRAME_OFFSET], info->word[FRAME_SERIAL],
           info->word[FRAME_FORMAT]);
    for (int i = 0; i < FRAME_WORDS; i++)
        printf("  word %d: %d\n", i, info->word[i]);
}
