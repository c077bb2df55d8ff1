// msg_util.cpp - see msg_util.h.
//
// The type word in the callers' buffers is 32 bits wide (a long on the
// recorder); the kernel wants a native long, so each call moves the
// message through a kernel-shaped buffer of its own.
#include "msg/msg_util.h"
#include "msg/ipc_order.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "msg/msg_diag.h"

namespace {

struct KernelMsg {
    long mtype;
    char mtext[MSG_MAX_BODY];
};

bool body_size(int size, size_t* body)
{
    if (size < 4 || size - 4 > MSG_MAX_BODY)
        return false;
    *body = static_cast<size_t>(size - 4);
    return true;
}

} // namespace

int Msg_Init(int key)
{
    int qid = msgget(static_cast<key_t>(key), 0);
    if (qid < 0) {
        qid = msgget(static_cast<key_t>(key), IPC_CREAT | 0666);
        if (qid < 0)
            return qid;
        MSG_DIAG("Creat queue id:%d\n", qid);
    }
    MSG_DIAG("queue id:%d\n", qid);
    return qid;
}

int Msg_Send(int qid, const void* buf, int size)
{
    size_t body;
    if (buf == nullptr || !body_size(size, &body)) {
        errno = EINVAL;
        return -1;
    }
    KernelMsg m;
    int32_t type;
    memcpy(&type, buf, 4);
    m.mtype = type;
    memcpy(m.mtext, static_cast<const char*>(buf) + 4, body);
    // A signal handler running meanwhile must not turn into a lost request.
    int r;
    ipc_before_send();
    do {
        r = msgsnd(qid, &m, body, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

int Msg_Rsv(int qid, int type, void* buf, int size)
{
    size_t body;
    if (buf == nullptr || !body_size(size, &body)) {
        errno = EINVAL;
        return -1;
    }
    KernelMsg m;
    ssize_t n;
    // Giving up on a signal would leave our reply in the queue for the
    // next transaction to take as its own; so keep waiting. An overlong
    // message is cut to the buffer rather than left blocking the queue.
    do {
        n = msgrcv(qid, &m, body, type, MSG_NOERROR);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    ipc_after_receive();
    int32_t t = static_cast<int32_t>(m.mtype);
    memcpy(buf, &t, 4);
    memcpy(static_cast<char*>(buf) + 4, m.mtext, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int Msg_Send_Rsv(int qid, int type, void* buf, int size)
{
    int r = Msg_Send(qid, buf, size);
    if (r < 0)
        return r;
    return Msg_Rsv(qid, type, buf, size);
}

int Msg_Kill(int qid)
{
    msgctl(qid, IPC_RMID, nullptr);
    MSG_DIAG("Kill queue id:%d\n", qid);
    return 0;
}
