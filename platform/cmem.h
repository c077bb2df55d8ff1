// cmem.h - our stand-in for the contiguous-memory allocator through which
// the audio-video side shares its frame memory. Only what the frame-access
// layer needs: open/close bookkeeping and a shared read-write mapping of
// the memory device at a physical address.
//
// Recorder: the device "/dev/cmem", mapped at the physical address.
// Virtual board: the file "/tmp/cmem" that the audio-video server stand-in
// fills, physical address CMEM_VB_PHYS_BASE being its first byte.
#pragma once

#include <stddef.h>

#define CMEM_VB_PHYS_BASE 0x84000000ul
#ifdef DVR_PLATFORM_TARGET
#define CMEM_DEVICE "/dev/cmem"
#else
#define CMEM_DEVICE "/tmp/cmem"
#endif

// Counts users; 0, or -1 when the device cannot be opened.
int CMEM_init(void);
// Drops one user; 0, or -1 when CMEM was not initialised.
int CMEM_exit(void);
// Number of CMEM_init calls not undone by CMEM_exit (0: not initialised).
int CMEM_users(void);
// Shared read-write mapping of `size` bytes at physical address `phys`;
// null when not initialised or when the mapping fails.
void* CMEM_MMAP(unsigned long phys, size_t size);
int CMEM_UNMAP(void* addr, size_t size);
