// sys_msg_drv.cpp - see sys_msg_drv.h.
//
// Every transaction runs under the process's lock, so the reply a thread
// waits for (addressed only by the process number) cannot be taken by
// another thread of the same process, and the own region is not
// overwritten while the server reads it.
#include "msg/sys_msg_drv.h"

#include <string.h>

#include <array>

#include "msg/msg_diag.h"
#include "msg/msg_util.h"
#include "msg/sem_util.h"
#include "msg/share_mem.h"

int gSysProcId = 0;
int gSysMsgId = -1;

namespace {

SemHandle hndlDrvSem = nullptr;

#if MSG_QUIET
constexpr int kMaxProc = 16;
constexpr bool kSdFormatWaits = true;
#else
constexpr int kMaxProc = 15;
constexpr bool kSdFormatWaits = false;
#endif

constexpr SysCmdInfo kTable[] = {
#define SYS_CMD(num, name, shape) {num, #name, SYS_SHAPE_##shape},
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD
};
constexpr int kTableLen = static_cast<int>(sizeof kTable / sizeof kTable[0]);
constexpr int kMaxCommand = 326;

SysMessage request(int command)
{
    SysMessage m;
    memset(&m, 0, sizeof m);
    m.target = SYS_SERVER_TYPE;
    m.command = command;
    m.sender = gSysProcId;
    return m;
}

// One send and the reply into the same message. A failed send or receive,
// or a reply that is not a whole message, fails the transaction.
int exchange(SysMessage* m)
{
    if (Msg_Send(gSysMsgId, m, sizeof *m) != 0)
        return -1;
    int n = Msg_Rsv(gSysMsgId, gSysProcId, m, sizeof *m);
    return n == static_cast<int>(sizeof *m) - 4 ? 0 : -1;
}

// The lock of an initialised driver; before SysDrvInit (or after
// SysDrvExit) there is none and the wrappers fail without sending.
bool lock()
{
    return hndlDrvSem != nullptr && SemWait(hndlDrvSem) == 0;
}

void unlock()
{
    SemRelease(hndlDrvSem);
}

bool payload_ok(const void* src, int length)
{
    // A payload may not spill out of the own region into the next one.
    return length >= 0 && length <= SYS_REGION_SIZE && (length == 0 || src != nullptr);
}

int get(int command, SysCmdShape shape, void* dst, int capacity)
{
    if (capacity < 0 || (capacity > 0 && dst == nullptr))
        return -1;
    SysMessage m = request(command);
    if (shape == SYS_SHAPE_GET_EXACT_REGION)
        m.offset = SysRegionOffset(gSysProcId);
    if (!lock())
        return -1;
    int result = -1;
    if (exchange(&m) == 0) {
        int n = 0;
        result = SysGetReplyPlan(shape, capacity, &m, &n);
        if (n > 0 && ShareMemReadChecked(m.offset, dst, n) != 0)
            result = -1;
    }
    unlock();
    return result;
}

// Request part of every shape that sends a payload: the data into the own
// region, length and offset into the message. False when refused.
bool put_payload(SysMessage* m, const void* src, int length)
{
    int region = SysRegionOffset(gSysProcId);
    if (ShareMemWriteChecked(region, src, length) != 0)
        return false;
    m->length = length;
    m->offset = region;
    return true;
}

int set(int command, SysCmdShape shape, const void* src, int length)
{
    if (!payload_ok(src, length))
        return -1;
    SysMessage m = request(command);
    if (!lock())
        return -1;
    int result = -1;
    if (put_payload(&m, src, length)) {
        if (shape == SYS_SHAPE_SD_FORMAT && !kSdFormatWaits) {
            result = Msg_Send(gSysMsgId, &m, sizeof m) == 0 ? length : -1;
        } else if (exchange(&m) == 0) {
            if (shape == SYS_SHAPE_LOGIN)
                result = m.length == length ? 0 : -1;
            else
                result = m.length;
        }
    }
    unlock();
    return result;
}

int nodata(int command, SysCmdShape shape)
{
    SysMessage m = request(command);
    if (shape == SYS_SHAPE_AV_PAUSE)
        m.offset = SysRegionOffset(gSysProcId);
    if (!lock())
        return -1;
    int result = exchange(&m) == 0 ? m.length : -1;
    unlock();
    return result;
}

// The answer comes back in the own region, wherever the reply points.
int authority(void* data, int length)
{
    if (!payload_ok(data, length))
        return -1;
    SysMessage m = request(SYSCMD_GetSysUserAuthority);
    if (!lock())
        return -1;
    int result = -1;
    if (put_payload(&m, data, length) && exchange(&m) == 0 && m.length == length)
        result = ShareMemReadChecked(SysRegionOffset(gSysProcId), data, length) == 0 ? 0 : -1;
    unlock();
    return result;
}

} // namespace

const SysCmdInfo* SysCmdTable(int* count)
{
    if (count != nullptr)
        *count = kTableLen;
    return kTable;
}

const SysCmdInfo* SysCmdLookup(int number)
{
    static const std::array<int16_t, kMaxCommand + 1> index = [] {
        std::array<int16_t, kMaxCommand + 1> ix;
        ix.fill(-1);
        for (int i = 0; i < kTableLen; i++)
            ix[static_cast<size_t>(kTable[i].number)] = static_cast<int16_t>(i);
        return ix;
    }();
    if (number < 0 || number > kMaxCommand || index[static_cast<size_t>(number)] < 0)
        return nullptr;
    return &kTable[index[static_cast<size_t>(number)]];
}

int SysRegionOffset(int proc)
{
    return (proc - 2) * SYS_REGION_SIZE;
}

int SysGetReplyPlan(SysCmdShape shape, int capacity, const SysMessage* reply, int* copy)
{
    *copy = 0;
    switch (shape) {
    case SYS_SHAPE_GET_EXACT:
    case SYS_SHAPE_GET_EXACT_REGION:
        if (reply->length != capacity)
            return -1;
        *copy = capacity;
        return 0;
    case SYS_SHAPE_GET_BOUNDED:
    case SYS_SHAPE_GET_BOUNDED0: {
        int n = capacity < reply->length ? capacity : reply->length;
        if (n > 0)
            *copy = n;
        return shape == SYS_SHAPE_GET_BOUNDED ? n : 0;
    }
    default:
        return -1;
    }
}

static int init_fail(void)
{
    gSysProcId = 1;
    return -1;
}

int SysDrvInitKey(int proc, int key)
{
    if (proc < 1 || proc > kMaxProc) {
        MSG_DIAG("Error:Invalid Parameter\n");
        return init_fail();
    }
    gSysProcId = proc;
    if (ShareMemInit(key) < 0) {
        MSG_DIAG("Error:Share Memory init fail\n");
        return init_fail();
    }
    if (hndlDrvSem == nullptr) {
        hndlDrvSem = MakeSem();
        if (hndlDrvSem == nullptr) {
            MSG_DIAG("Error:No more memory to create semaphore\n");
            return init_fail();
        }
    }
    int qid = Msg_Init(key);
    if (qid < 0) {
        DestroySem(hndlDrvSem);
        hndlDrvSem = nullptr;
        MSG_DIAG("Error:Msg_Init fail\n");
        return init_fail();
    }
    gSysMsgId = qid;
    return 0;
}

int SysDrvInit(int proc)
{
    return SysDrvInitKey(proc, SYS_MSG_KEY);
}

int SysDrvExit(void)
{
    gSysProcId = 1;
    SemHandle h = hndlDrvSem;
    hndlDrvSem = nullptr;
    if (h != nullptr)
        DestroySem(h);
    return 0;
}

void SetSysProcId(int proc)
{
    gSysProcId = proc;
}

void SaveSysMsgId(int qid)
{
    gSysMsgId = qid;
}

int SetSysCommon(const void* src, int length, int command)
{
    return set(command, SYS_SHAPE_SET, src, length);
}

int SendSysQuitCmd(void)
{
    SysMessage m = request(SYSCMD_SendSysQuitCmd);
    m.sender = 0;
    return Msg_Send(gSysMsgId, &m, sizeof m);
}

// The generated command functions.
#define SYS_DEF_GET(num, name, shape) \
    int name(void* dst, int capacity) { return get(num, SYS_SHAPE_##shape, dst, capacity); }
#define SYS_DEF_GET_EXACT(num, name) SYS_DEF_GET(num, name, GET_EXACT)
#define SYS_DEF_GET_EXACT_REGION(num, name) SYS_DEF_GET(num, name, GET_EXACT_REGION)
#define SYS_DEF_GET_BOUNDED(num, name) SYS_DEF_GET(num, name, GET_BOUNDED)
#define SYS_DEF_GET_BOUNDED0(num, name) SYS_DEF_GET(num, name, GET_BOUNDED0)
#define SYS_DEF_SET(num, name) \
    int name(const void* src, int length) { return set(num, SYS_SHAPE_SET, src, length); }
#define SYS_DEF_LOGIN(num, name) \
    int name(const void* src, int length) { return set(num, SYS_SHAPE_LOGIN, src, length); }
#define SYS_DEF_SD_FORMAT(num, name) \
    int name(const void* src, int length) { return set(num, SYS_SHAPE_SD_FORMAT, src, length); }
#define SYS_DEF_NODATA(num, name) \
    int name(void*, int) { return nodata(num, SYS_SHAPE_NODATA); }
#define SYS_DEF_AV_PAUSE(num, name) \
    int name(void*, int) { return nodata(num, SYS_SHAPE_AV_PAUSE); }
#define SYS_DEF_AUTHORITY(num, name) \
    int name(void* data, int length) { return authority(data, length); }
#define SYS_DEF_QUIT(num, name) // written out above
#define SYS_CMD(num, name, shape) SYS_DEF_##shape(num, name)
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD
