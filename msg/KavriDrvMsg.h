// KavriDrvMsg.h - the audio-video server driver: request-reply
// transactions on the queue with key 0x12345 (the server reads type 1,
// replies carry the client's process number), one at a time per process
// under the driver's lock. The simple commands are generated from
// KavriDrvMsg_cmds.def (signatures by shape there); the frame-access
// commands are written out below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define AV_MSG_KEY 0x12345
#define AV_PAYLOAD_SIZE 64
#define AV_TEXT_MAX 60
#define AV_ENG_CFG_SIZE 112 // configuration block of SetEngCfgMsg/GetEngCfgMsg

// The 80-byte message; the 76 bytes after `target` travel on the queue.
struct AvMessage {
    int32_t target;  // 1 to the server, the client's number back
    int32_t command;
    int32_t sender;  // the client's number (0 for the one-way commands)
    int32_t result;  // the server's result
    uint8_t payload[AV_PAYLOAD_SIZE];
};
static_assert(sizeof(AvMessage) == 80, "AvMessage is 80 bytes");
static_assert(offsetof(AvMessage, sender) == 8 && offsetof(AvMessage, result) == 12, "AvMessage layout");
static_assert(offsetof(AvMessage, payload) == 16, "AvMessage layout");

// Frame-information record (14 words, at offset 24 of the frame commands).
enum { FRAME_OFFSET = 0, FRAME_SERIAL = 1, FRAME_FORMAT = 5, FRAME_WORDS = 14 };
struct FrameInfo {
    int32_t word[FRAME_WORDS];
};
#define AV_FRAME_AT 24 // byte offset of the record in the message
static_assert(sizeof(FrameInfo) == FRAME_WORDS * 4, "FrameInfo is 14 words");
static_assert(AV_FRAME_AT + sizeof(FrameInfo) <= sizeof(AvMessage), "the frame record fits the message");

// The 8 bytes of SetSystemInfoMsg.
struct AvSystemInfo {
    uint16_t sound; // 1 sound recording on, 0 off
    uint16_t reserved[3];
};
static_assert(sizeof(AvSystemInfo) == 8, "AvSystemInfo is 8 bytes");
static_assert(offsetof(AvSystemInfo, reserved) == 2, "AvSystemInfo layout");

enum AvShape { AV_SHAPE_BYTE, AV_SHAPE_BYTE_INT, AV_SHAPE_INT, AV_SHAPE_INT2, AV_SHAPE_BLOCK, AV_SHAPE_BLOCK2, AV_SHAPE_TEXT, AV_SHAPE_SPECIAL };

enum AvCmdNumber {
#define AV_CMD(num, name, shape, size) AVCMD_##name = num,
#include "msg/KavriDrvMsg_cmds.def"
#undef AV_CMD
};

struct AvCmdInfo {
    int number;
    const char* name;
    AvShape shape;
    int size;
};
// The table entry of a command number, or null.
const AvCmdInfo* AvCmdLookup(int number);

// 1..20 accepted. CMEM once per process, lock, queue. 0 or -1 (process
// number 1 then).
int KavriDrvInit(int proc);
// The same on another key (the tests' private queue).
int KavriDrvInitKey(int proc, int key);
int KavriDrvExit(void);
void KavriDrv_SetProcId(int proc);
void KavriDrv_SaveQid(int qid);
int KavriDrv_GetProcId(void);
// 1 while this process holds CMEM for the driver.
int KavriDrv_CmemReady(void);

// Frame memory: physical address and size (address 0 when refused).
int GetPhyMem(uint32_t* phys, uint32_t* size);
int SendQuitCmd(void);
// The newest frame of a stream format (serial -1 when refused).
int GetCurrentFrame(int format, FrameInfo* out);
// Locks the frame of rec's serial and format; the reply's record back.
int LockFrame(FrameInfo* rec);
int UnlockFrame(const FrameInfo* rec);
// Fills words 0 and 2 of rec; returns the reply's word 2.
int GetVolInfo(FrameInfo* rec, int format);
int WaitNewFrame(int format, FrameInfo* out);
// 0, -1 (server answered -1) or -2 (other refusal).
int LockMpeg4IFrame(int format, FrameInfo* out);
// A configuration block of up to AV_ENG_CFG_SIZE bytes in two parts.
int SetEngCfgMsg(const void* cfg, int length);
int GetEngCfgMsg(void* cfg, int length);

#define AV_DECL_BYTE(name) int name(unsigned char value);
#define AV_DECL_BYTE_INT(name) int name(unsigned char value);
#define AV_DECL_INT(name) int name(int value);
#define AV_DECL_INT2(name) int name(int stream, int value);
#define AV_DECL_BLOCK(name) int name(const void* data);
#define AV_DECL_BLOCK2(name) int name(int stream, const void* data);
#define AV_DECL_TEXT(name) int name(const char* text, int length);
#define AV_DECL_SPECIAL(name)
#define AV_CMD(num, name, shape, size) AV_DECL_##shape(name)
#include "msg/KavriDrvMsg_cmds.def"
#undef AV_CMD
#undef AV_DECL_BYTE
#undef AV_DECL_BYTE_INT
#undef AV_DECL_INT
#undef AV_DECL_INT2
#undef AV_DECL_BLOCK
#undef AV_DECL_BLOCK2
#undef AV_DECL_TEXT
#undef AV_DECL_SPECIAL
