// KavriDrvMsg.cpp - see KavriDrvMsg.h.
#include "msg/KavriDrvMsg.h"

#include <string.h>

#include "msg/msg_diag.h"
#include "msg/msg_util.h"
#include "msg/sem_util.h"
#include "platform/cmem.h"

namespace {

// Sent as the sender of every request and used as the message type that Msg_Rsv waits for, so each
// reply reaches the process that asked; it is set back to 1 on a failed init and on exit.
int gProcId = 1;
int gAvQid = -1;
// While this is null, transact and one_way return -1 without touching the queue.
SemHandle hndlKavriDrvSem = nullptr;
// cmem_release calls CMEM_exit only while this is 1, so CMEM_init and CMEM_exit stay paired
// however often init and exit run.
int Testflag = 0; // CMEM initialised by this driver

// One entry per AV_CMD line of the .def, in file order; AvCmdLookup returns the first entry with a
// matching number.
constexpr AvCmdInfo kTable[] = {
#define AV_CMD(num, name, shape, size) {num, #name, AV_SHAPE_##shape, size},
#include "msg/KavriDrvMsg_cmds.def"
#undef AV_CMD
};

// Every request starts zeroed, so unset payload bytes and frame words go out as 0; target 1
// addresses the server.
AvMessage request(int command)
{
    AvMessage m;
    memset(&m, 0, sizeof m);
    m.target = 1;
    m.command = command;
    m.sender = gProcId;
    return m;
}

// `at` counts from the start of the message, not the payload: offset 16 is payload[0], and
// AV_FRAME_AT + 4 * FRAME_FORMAT is 24 + 20 = 44.
void put_word(AvMessage* m, int at, int32_t v)
{
    memcpy(reinterpret_cast<uint8_t*>(m) + at, &v, 4);
}

int32_t word_at(const AvMessage* m, int at)
{
    int32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(m) + at, 4);
    return v;
}

void put_frame_keys(AvMessage* m, const FrameInfo* rec)
{
    put_word(m, AV_FRAME_AT + 4 * FRAME_SERIAL, rec->word[FRAME_SERIAL]);
    put_word(m, AV_FRAME_AT + 4 * FRAME_FORMAT, rec->word[FRAME_FORMAT]);
}

// All 14 words, 56 bytes from offset 24, which ends exactly at byte 80.
void take_frame(const AvMessage* m, FrameInfo* out)
{
    memcpy(out->word, reinterpret_cast<const uint8_t*>(m) + AV_FRAME_AT, sizeof out->word);
}

// One whole transaction under the lock. -1 when the driver has no lock or
// the exchange failed (then the message holds no answer).
int transact(AvMessage* m)
{
    if (hndlKavriDrvSem == nullptr || SemWait(hndlKavriDrvSem) != 0)
        return -1;
    int r = -1;
    // The lock is held from send to receive because every reply of this process has the same type,
    // gProcId; a success needs a reply of exactly 76 bytes.
    if (Msg_Send(gAvQid, m, sizeof *m) == 0 && Msg_Rsv(gAvQid, gProcId, m, sizeof *m) == static_cast<int>(sizeof *m) - 4)
        r = 0;
    SemRelease(hndlKavriDrvSem);
    return r;
}

// A server result of -1 cannot be told apart from a failed exchange.
int result_of(AvMessage* m)
{
    return transact(m) == 0 ? m->result : -1;
}

// Sender 0 and no receive: the return value is Msg_Send's, not the server's.
int one_way(AvMessage* m)
{
    m->sender = 0;
    if (hndlKavriDrvSem == nullptr || SemWait(hndlKavriDrvSem) != 0)
        return -1;
    int r = Msg_Send(gAvQid, m, sizeof *m);
    SemRelease(hndlKavriDrvSem);
    return r;
}

int send_byte(int command, unsigned char v)
{
    AvMessage m = request(command);
    m.payload[0] = v;
    return result_of(&m);
}

int send_int(int command, int v)
{
    AvMessage m = request(command);
    put_word(&m, 16, v);
    return result_of(&m);
}

// `size` comes from the command's .def entry and must fit the 64-byte payload.
int send_block(int command, const void* data, int size)
{
    if (data == nullptr)
        return -1;
    AvMessage m = request(command);
    memcpy(m.payload, data, static_cast<size_t>(size));
    return result_of(&m);
}

// The length word goes at offset 16 and the text at offset 20, so 4 + 60 fills the payload; for
// length 100, 60 bytes are sent and the word says 60.
int send_text(int command, const char* text, int length)
{
    if (length < 0 || (length > 0 && text == nullptr))
        return -1;
    if (length > AV_TEXT_MAX)
        length = AV_TEXT_MAX;
    AvMessage m = request(command);
    put_word(&m, 16, length);
    memcpy(m.payload + 4, text, static_cast<size_t>(length));
    return result_of(&m);
}

int frame_query(int command, int format, FrameInfo* out)
{
    if (out == nullptr)
        return -1;
    AvMessage m = request(command);
    put_word(&m, AV_FRAME_AT + 4 * FRAME_FORMAT, format);
    // A failed exchange leaves `out` as it was except for its serial; a refusal copies the whole
    // reply record, then sets the serial to -1.
    if (transact(&m) != 0) {
        out->word[FRAME_SERIAL] = -1;
        return -1;
    }
    take_frame(&m, out);
    if (m.result != 0)
        out->word[FRAME_SERIAL] = -1;
    return m.result;
}

void cmem_release(void)
{
    if (Testflag) {
        CMEM_exit();
        Testflag = 0;
    }
}

int init_fail(void)
{
    gProcId = 1;
    return -1;
}

// Two transactions of the configuration block: word 0 is the direction
// (0 set, 1 get), word 1 the part, then half of the block.
constexpr int kEngPart = AV_ENG_CFG_SIZE / 2;

int eng_cfg(int get, uint8_t* block, int length)
{
    if (block == nullptr || length < 0 || length > AV_ENG_CFG_SIZE)
        return -1;
    for (int part = 0; part < 2; part++) {
        int at = part * kEngPart;
        int n = length - at < kEngPart ? length - at : kEngPart;
        if (n < 0)
            n = 0;
        AvMessage m = request(AVCMD_SetEngCfgMsg);
        put_word(&m, 16, get);
        put_word(&m, 20, part);
        if (!get)
            memcpy(m.payload + 8, block + at, static_cast<size_t>(n));
        if (transact(&m) != 0)
            return -1;
        if (m.result != 0)
            return m.result;
        if (get)
            memcpy(block + at, m.payload + 8, static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

const AvCmdInfo* AvCmdLookup(int number)
{
    for (const AvCmdInfo& c : kTable)
        if (c.number == number)
            return &c;
    return nullptr;
}

// Steps run in the order CMEM, lock, queue. CMEM and the lock are kept from an earlier call, but a
// queue failure releases both.
int KavriDrvInitKey(int proc, int key)
{
    MSG_DIAG("%s: %d\n", "KavriDrvInit", proc);
    if (proc < 1 || proc > 20)
        return init_fail();
    if (!Testflag) {
        if (CMEM_init() != 0)
            return init_fail();
        Testflag = 1;
    }
    if (hndlKavriDrvSem == nullptr) {
        hndlKavriDrvSem = MakeSem();
        if (hndlKavriDrvSem == nullptr) {
            cmem_release();
            return init_fail();
        }
    }
    int qid = Msg_Init(key);
    if (qid < 0) {
        cmem_release();
        DestroySem(hndlKavriDrvSem);
        hndlKavriDrvSem = nullptr;
        return init_fail();
    }
    // The queue and process number are only stored after every step has succeeded.
    gAvQid = qid;
    gProcId = proc;
    return 0;
}

int KavriDrvInit(int proc)
{
    return KavriDrvInitKey(proc, AV_MSG_KEY);
}

// The handle is cleared before the lock is destroyed, so later calls fail with -1; gAvQid keeps
// its value.
int KavriDrvExit(void)
{
    MSG_DIAG("%s: %d\n", "KavriDrvExit", gProcId);
    gProcId = 1;
    SemHandle h = hndlKavriDrvSem;
    hndlKavriDrvSem = nullptr;
    if (h != nullptr)
        DestroySem(h);
    cmem_release();
    return 0;
}

void KavriDrv_SetProcId(int proc)
{
    // The accepted range here is 1..15: for example, 16 becomes 1.
    gProcId = (proc >= 1 && proc <= 15) ? proc : 1;
}

void KavriDrv_SaveQid(int qid)
{
    gAvQid = qid;
}

int KavriDrv_GetProcId(void)
{
    return gProcId;
}

int KavriDrv_CmemReady(void)
{
    return Testflag;
}

int GetPhyMem(uint32_t* phys, uint32_t* size)
{
    if (phys == nullptr || size == nullptr)
        return -1;
    AvMessage m = request(AVCMD_GetPhyMem);
    if (transact(&m) != 0) {
        *phys = 0;
        return -1;
    }
    *phys = m.result == 0 ? static_cast<uint32_t>(word_at(&m, 16)) : 0;
    *size = static_cast<uint32_t>(word_at(&m, 20));
    return m.result;
}

int SendQuitCmd(void)
{
    AvMessage m = request(AVCMD_SendQuitCmd);
    return one_way(&m);
}

int GetCurrentFrame(int format, FrameInfo* out)
{
    return frame_query(AVCMD_GetCurrentFrame, format, out);
}

int WaitNewFrame(int format, FrameInfo* out)
{
    return frame_query(AVCMD_WaitNewFrame, format, out);
}

// Only the serial and format are sent; rec is overwritten with the reply record whatever the
// result.
int LockFrame(FrameInfo* rec)
{
    if (rec == nullptr)
        return -1;
    AvMessage m = request(AVCMD_LockFrame);
    put_frame_keys(&m, rec);
    if (transact(&m) != 0)
        return -1;
    take_frame(&m, rec);
    return m.result;
}

int UnlockFrame(const FrameInfo* rec)
{
    if (rec == nullptr)
        return -1;
    AvMessage m = request(AVCMD_UnlockFrame);
    put_frame_keys(&m, rec);
    return one_way(&m);
}

int GetVolInfo(FrameInfo* rec, int format)
{
    if (rec == nullptr)
        return -1;
    AvMessage m = request(AVCMD_GetVolInfo);
    put_word(&m, AV_FRAME_AT + 4 * FRAME_FORMAT, format);
    if (transact(&m) != 0)
        return -1;
    // Reply offsets 24 and 32 are record words 0 and 2. Word 2 is returned whatever the server's
    // result, and -1 only follows a failed exchange.
    rec->word[0] = word_at(&m, 24);
    rec->word[2] = word_at(&m, 32);
    return rec->word[2];
}

int LockMpeg4IFrame(int format, FrameInfo* out)
{
    int r = frame_query(AVCMD_LockMpeg4IFrame, format, out);
    if (r == 0 || r == -1)
        return r;
    return -2;
}

int SetEngCfgMsg(const void* cfg, int length)
{
    // The const_cast holds because get = 0 only reads the block.
    return eng_cfg(0, const_cast<uint8_t*>(static_cast<const uint8_t*>(cfg)), length);
}

int GetEngCfgMsg(void* cfg, int length)
{
    return eng_cfg(1, static_cast<uint8_t*>(cfg), length);
}

// One function per .def line, chosen by its shape. The INT2 and BLOCK2 forms ignore their first
// argument, size is used only by the BLOCK forms, and SPECIAL commands expand to nothing here
// because they are written out above.
#define AV_DEF_BYTE(num, name, size) \
    int name(unsigned char value) { return send_byte(num, value); }
#define AV_DEF_BYTE_INT(num, name, size) \
    int name(unsigned char value) { return send_int(num, value); }
#define AV_DEF_INT(num, name, size) \
    int name(int value) { return send_int(num, value); }
#define AV_DEF_INT2(num, name, size) \
    int name(int, int value) { return send_int(num, value); }
#define AV_DEF_BLOCK(num, name, size) \
    int name(const void* data) { return send_block(num, data, size); }
#define AV_DEF_BLOCK2(num, name, size) \
    int name(int, const void* data) { return send_block(num, data, size); }
#define AV_DEF_TEXT(num, name, size) \
    int name(const char* text, int length) { return send_text(num, text, length); }
#define AV_DEF_SPECIAL(num, name, size)
#define AV_CMD(num, name, shape, size) AV_DEF_##shape(num, name, size)
#include "msg/KavriDrvMsg_cmds.def"
#undef AV_CMD
