// av_server.out - the board's stand-in of the audio-video server: answers
// the commands of its queue (key 0x12345) with result 0, traces each as
// an `av` entry, and offers a small frame memory ("/tmp/cmem") to the
// frame-access commands. The power-off event stops the frames of the
// running recording: the recorder writes nothing more until recording
// starts again.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "board/proto.h"
#include "board/standins/standin.h"
#include "msg/KavriDrvMsg.h"
#include "msg/msg_util.h"
#include "platform/cmem.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kFrameMemory = 64 * 1024;
int32_t g_serial = 0;

void put_word(AvMessage& m, int at, int32_t v)
{
    memcpy(reinterpret_cast<uint8_t*>(&m) + at, &v, 4);
}

void make_frame_memory()
{
    int fd = open(CMEM_DEVICE, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (ftruncate(fd, kFrameMemory) != 0)
            perror("av_server.out: frame memory");
        close(fd);
    }
}

// Turns the request into its reply; false for the one-way commands.
bool answer(AvMessage& m)
{
    if (m.command == AVCMD_SendQuitCmd || m.command == AVCMD_UnlockFrame)
        return false;
    m.target = m.sender;
    m.result = 0;
    switch (m.command) {
    case AVCMD_GetPhyMem:
        put_word(m, 16, static_cast<int32_t>(CMEM_VB_PHYS_BASE));
        put_word(m, 20, static_cast<int32_t>(kFrameMemory));
        break;
    case AVCMD_GetCurrentFrame:
    case AVCMD_WaitNewFrame:
    case AVCMD_LockMpeg4IFrame:
        g_serial++;
        put_word(m, AV_FRAME_AT + 4 * FRAME_OFFSET, 0);
        put_word(m, AV_FRAME_AT + 4 * FRAME_SERIAL, g_serial);
        break;
    case AVCMD_GetVolInfo:
        put_word(m, 24, 0);
        put_word(m, 32, 0);
        break;
    default:
        break; // settings: accepted; LockFrame: the record comes back as sent
    }
    return m.sender > 0;
}

} // namespace

int main(int argc, char** argv)
{
    plat_init("av_server.out");
    make_frame_memory();
    StandinShared* shared = standin_shared();
    int qid = Msg_Init(AV_MSG_KEY);
    if (qid < 0) {
        fprintf(stderr, "av_server.out: no queue\n");
        return 1;
    }
    for (;;) {
        AvMessage m;
        if (Msg_Rsv(qid, 1, &m, sizeof m) < 0)
            return 1;
        vb_tracef("\"kind\":\"av\",\"cmd\":%d,\"sender\":%d,\"payload\":\"%s\"", m.command, m.sender,
                  standin_hex(m.payload, sizeof m.payload).c_str());
        if (m.command == AVCMD_SetPowerOffEvent && shared != nullptr)
            shared->power_off_generation = shared->rec_generation.load();
        if (answer(m))
            Msg_Send(qid, &m, sizeof m);
    }
}
