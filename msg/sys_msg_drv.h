// sys_msg_drv.h - the system-server driver: one request-reply transaction
// per server command over the queue with key 14073, bulk data through the
// shared segment with the same key. Each client process has a number p
// (the message type of its replies) and owns the 12288-byte region of the
// segment that starts at (p - 2) * 12288.
//
// The command functions are generated from sys_msg_cmds.def; by shape:
//   Get:   int Name(void* dst, int capacity)
//   Set:   int Name(const void* src, int length)
//   no data (and SysDrvAvPause): int Name(void* unused, int unused)
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SYS_MSG_KEY 14073     // queue and segment
#define SYS_SERVER_TYPE 1     // message type the server reads
#define SYS_REGION_SIZE 12288 // 0x3000 per client process

// The 24-byte message; the 20 bytes after `target` travel on the queue.
struct SysMessage {
    int32_t target;   // message type: 1 to the server, the client's number back
    int32_t command;
    int32_t sender;   // the client's number
    int32_t reserved;
    int32_t length;   // payload length / bytes available or accepted
    int32_t offset;   // segment offset of the payload / of the answer data
};
static_assert(sizeof(SysMessage) == 24, "SysMessage is 24 bytes");
static_assert(offsetof(SysMessage, command) == 4 && offsetof(SysMessage, sender) == 8, "SysMessage layout");
static_assert(offsetof(SysMessage, length) == 16 && offsetof(SysMessage, offset) == 20, "SysMessage layout");

enum SysCmdShape {
    SYS_SHAPE_GET_EXACT,
    SYS_SHAPE_GET_EXACT_REGION,
    SYS_SHAPE_GET_BOUNDED,
    SYS_SHAPE_GET_BOUNDED0,
    SYS_SHAPE_SET,
    SYS_SHAPE_NODATA,
    SYS_SHAPE_AV_PAUSE,
    SYS_SHAPE_LOGIN,
    SYS_SHAPE_AUTHORITY,
    SYS_SHAPE_SD_FORMAT,
    SYS_SHAPE_QUIT,
};

// Command numbers: SYSCMD_<function name>.
enum SysCmdNumber {
#define SYS_CMD(num, name, shape) SYSCMD_##name = num,
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD
};

struct SysCmdInfo {
    int number;
    const char* name;
    SysCmdShape shape;
};
// The table entry of a command number, or null for an unused number.
const SysCmdInfo* SysCmdLookup(int number);
// The whole table in number order, and its length.
const SysCmdInfo* SysCmdTable(int* count);

// Segment offset of the region of process number p (may lie outside the
// segment for numbers other than 2 to 10).
int SysRegionOffset(int proc);

// Driver state.
extern int gSysProcId; // 0 before init, 1 after a failed init or exit
extern int gSysMsgId;

// Opens segment, lock and queue for process number p (1..15; the GPS
// programs' build accepts 1..16 and prints nothing). 0 or -1.
int SysDrvInit(int proc);
// The same on another key (the tests' private queue and segment).
int SysDrvInitKey(int proc, int key);
// Process number 1, lock destroyed; queue and segment stay. 0.
int SysDrvExit(void);
void SetSysProcId(int proc);
void SaveSysMsgId(int qid);

// Generated command functions.
#define SYS_DECL_GET_EXACT(name) int name(void* dst, int capacity);
#define SYS_DECL_GET_EXACT_REGION(name) int name(void* dst, int capacity);
#define SYS_DECL_GET_BOUNDED(name) int name(void* dst, int capacity);
#define SYS_DECL_GET_BOUNDED0(name) int name(void* dst, int capacity);
#define SYS_DECL_SET(name) int name(const void* src, int length);
#define SYS_DECL_NODATA(name) int name(void* unused, int unused_len);
#define SYS_DECL_AV_PAUSE(name) int name(void* unused, int unused_len);
#define SYS_DECL_LOGIN(name) int name(const void* src, int length);
#define SYS_DECL_AUTHORITY(name) int name(void* data, int length);
#define SYS_DECL_SD_FORMAT(name) int name(const void* src, int length);
#define SYS_DECL_QUIT(name) int name(void);
#define SYS_CMD(num, name, shape) SYS_DECL_##shape(name)
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD

// A Set with a caller-chosen command number.
int SetSysCommon(const void* src, int length, int command);

#undef SYS_DECL_GET_EXACT
#undef SYS_DECL_GET_EXACT_REGION
#undef SYS_DECL_GET_BOUNDED
#undef SYS_DECL_GET_BOUNDED0
#undef SYS_DECL_SET
#undef SYS_DECL_NODATA
#undef SYS_DECL_AV_PAUSE
#undef SYS_DECL_LOGIN
#undef SYS_DECL_AUTHORITY
#undef SYS_DECL_SD_FORMAT
#undef SYS_DECL_QUIT

// What a reply lets a Get copy, decided from the reply alone: returns the
// function's result and sets *copy to the number of bytes to take from
// the reply's offset (0 = nothing). The copy itself is bounded by the
// segment; when it is refused the function's result becomes -1.
int SysGetReplyPlan(SysCmdShape shape, int capacity, const SysMessage* reply, int* copy);
