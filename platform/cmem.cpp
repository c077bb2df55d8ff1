// cmem.cpp - see cmem.h.
#include "platform/cmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

// Number of CMEM_init calls not yet undone by CMEM_exit; CMEM_MMAP refuses to map anything while
// it is zero.
std::atomic<int> s_users{0};

// On the recorder the physical address is itself the offset into /dev/cmem. On the virtual board
// the file's first byte is CMEM_VB_PHYS_BASE, so 0x84001000 maps at file offset 0x1000.
off_t device_offset(unsigned long phys)
{
#ifdef DVR_PLATFORM_TARGET
    return static_cast<off_t>(phys);
#else
    return static_cast<off_t>(phys - CMEM_VB_PHYS_BASE);
#endif
}

} // namespace

int CMEM_init(void)
{
#ifdef DVR_PLATFORM_TARGET
    // On the recorder, init only proves the device opens; each mapping opens its own descriptor.
    int fd = open(CMEM_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    close(fd);
#endif
    s_users++;
    return 0;
}

int CMEM_exit(void)
{
    int n = s_users.load();
    // A failed compare-exchange reloads n and retries; at 0 nothing is stored and -1 is returned,
    // so the count never goes negative.
    while (n > 0 && !s_users.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? 0 : -1;
}

int CMEM_users(void)
{
    return s_users.load();
}

void* CMEM_MMAP(unsigned long phys, size_t size)
{
    if (CMEM_users() == 0 || size == 0)
        return nullptr;
#ifndef DVR_PLATFORM_TARGET
    if (phys < CMEM_VB_PHYS_BASE)
        return nullptr;
#endif
    int fd = open(CMEM_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, device_offset(phys));
    // The mapping outlives the descriptor, so it is closed at once.
    close(fd);
    return p == MAP_FAILED ? nullptr : p;
}

int CMEM_UNMAP(void* addr, size_t size)
{
    if (addr == nullptr)
        return -1;
    return munmap(addr, size);
}
