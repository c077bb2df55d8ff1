// share_mem.h - System V shared memory: the drivers' segment (one per
// process, remembered here) and user segments of 1024 bytes whose
// identifiers the caller keeps.
//
// Every access attaches, copies and detaches; no mapping survives a call.
// Every copy is bounded by the segment's real size: an access that would
// reach outside it, or whose attach fails, copies nothing.
#pragma once

#define SHM_DRV_SIZE 110592 // 0x1b000
#define SHM_USER_SIZE 1024

// Identifier of the driver segment (negative before ShareMemInit or after
// a failed one).
int ShareMemId(void);

// Create-or-open the driver segment (mode 0660), else open the existing
// one of any size. Stores and returns the identifier, or -1.
int ShareMemInit(int key);
// The same, without storing the identifier.
int pShareMemInit(int key);
// Copy between the driver segment and memory.
void ShareMemRead(int offset, void* dst, int length);
void ShareMemWrite(int offset, const void* src, int length);
// The same copies with their outcome: 0, or -1 when nothing was copied
// (range outside the segment, negative length, attach failed).
int ShareMemReadChecked(int offset, void* dst, int length);
int ShareMemWriteChecked(int offset, const void* src, int length);

// Create-or-open a 1024-byte user segment; the identifier or -1.
int ShareMemInitUser(int key);
// Copies with a user segment; nothing happens for a negative id.
void ShareMemReadUser(int id, int offset, void* dst, int len);
void ShareMemWriteUser(int id, int offset, const void* src, int len);

// Size in bytes of segment `id`, or -1.
long ShareMemSize(int id);
// Bounded copies with any segment, as the Checked pair above.
int ShareMemCopyOut(int id, int offset, void* dst, int length);
int ShareMemCopyIn(int id, int offset, const void* src, int length);
