// share_mem.cpp - see share_mem.h.
#include "msg/share_mem.h"

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// -1 until ShareMemInit; the unsuffixed and Checked read/write calls all use it.
int mid = -1; // the driver segment

int open_or_create(int key, size_t size)
{
    // Without IPC_EXCL this also opens an existing segment, but only when that segment is at least
    // `size` bytes.
    int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | 0660);
    if (id < 0)
        id = shmget(static_cast<key_t>(key), 0, 0);
    return id < 0 ? -1 : id;
}

// Attaches `id` for one copy of `length` bytes at `offset`; null when the
// range lies outside the segment or the attach fails.
char* attach_range(int id, int offset, int length)
{
    if (id < 0 || offset < 0 || length < 0)
        return nullptr;
    long size = ShareMemSize(id);
    // The end is computed in long before comparison: offset 110000 with length 1000 gives 111000,
    // past 110592, so nothing is attached.
    if (size < 0 || static_cast<long>(offset) + length > size)
        return nullptr;
    void* p = shmat(id, nullptr, 0);
    // shmat reports failure as (void*)-1, not null.
    if (p == reinterpret_cast<void*>(-1))
        return nullptr;
    return static_cast<char*>(p);
}

} // namespace

int ShareMemId(void)
{
    return mid;
}

long ShareMemSize(int id)
{
    struct shmid_ds ds;
    // The real size comes from IPC_STAT, so bounds follow the segment as it exists, not
    // SHM_DRV_SIZE.
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return static_cast<long>(ds.shm_segsz);
}

int ShareMemCopyOut(int id, int offset, void* dst, int length)
{
    // A zero length with null dst is allowed; the range is still checked and 0 returned.
    if (length > 0 && dst == nullptr)
        return -1;
    char* base = attach_range(id, offset, length);
    if (base == nullptr)
        return -1;
    if (length > 0)
        memcpy(dst, base + offset, static_cast<size_t>(length));
    // Detached on every call, so no mapping outlives the copy.
    shmdt(base);
    return 0;
}

int ShareMemCopyIn(int id, int offset, const void* src, int length)
{
    if (length > 0 && src == nullptr)
        return -1;
    char* base = attach_range(id, offset, length);
    if (base == nullptr)
        return -1;
    if (length > 0)
        memcpy(base + offset, src, static_cast<size_t>(length));
    shmdt(base);
    return 0;
}

int ShareMemInit(int key)
{
    // Stored even on failure, so a failed init leaves the identifier at -1.
    mid = open_or_create(key, SHM_DRV_SIZE);
    return mid;
}

int pShareMemInit(int key)
{
    // Leaves the stored identifier untouched.
    return open_or_create(key, SHM_DRV_SIZE);
}

int ShareMemReadChecked(int offset, void* dst, int length)
{
    return ShareMemCopyOut(mid, offset, dst, length);
}

int ShareMemWriteChecked(int offset, const void* src, int length)
{
    return ShareMemCopyIn(mid, offset, src, length);
}

void ShareMemRead(int offset, void* dst, int length)
{
    // The outcome is dropped; a refused copy leaves dst as it was.
    ShareMemReadChecked(offset, dst, length);
}

void ShareMemWrite(int offset, const void* src, int length)
{
    ShareMemWriteChecked(offset, src, length);
}

int ShareMemInitUser(int key)
{
    return open_or_create(key, SHM_USER_SIZE);
}

void ShareMemReadUser(int id, int offset, void* dst, int len)
{
    // A negative identifier is skipped without attaching; otherwise the result is dropped.
    if (id >= 0)
        ShareMemCopyOut(id, offset, dst, len);
}

void ShareMemWriteUser(int id, int offset, const void* src, int len)
{
    if (id >= 0)
        ShareMemCopyIn(id, offset, src, len);
}
