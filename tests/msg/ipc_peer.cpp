// ipc_peer.cpp - see ipc_peer.h.
#include "ipc_peer.h"

#include "msg/ipc_order.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {
// First body word of the stop message (a request like any other, so the
// peer never has to look at the clients' replies).
constexpr uint32_t kStopMark = 0x5D0BEEF1u;
// Upper bound on a message body; KMsg puts the type first and the body after it, the layout that
// msgsnd and msgrcv expect.
constexpr size_t kMax = 8192;
struct KMsg {
    long type;
    uint8_t body[kMax];
};
} // namespace

int PrivateKey(int n)
{
    // Keeps the low 20 bits of the pid shifted up by 4, with n in the low 4 bits; for example, pid
    // 0x12345 with n 3 gives 0x6D123453.
    return static_cast<int>(0x6D000000u | ((static_cast<unsigned>(getpid()) & 0xFFFFFu) << 4) | (static_cast<unsigned>(n) & 0xFu));
}

void RemoveQueueKey(int key)
{
    // With flags 0, msgget only looks up an existing queue. When none exists it returns -1 and
    // nothing is removed.
    int q = msgget(static_cast<key_t>(key), 0);
    if (q >= 0)
        msgctl(q, IPC_RMID, nullptr);
}

void RemoveSegmentKey(int key)
{
    int s = shmget(static_cast<key_t>(key), 0, 0);
    if (s >= 0)
        shmctl(s, IPC_RMID, nullptr);
}

int QueueDepth(int qid)
{
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0)
        return -1;
    return static_cast<int>(ds.msg_qnum);
}

bool TakeRaw(int qid, long type, RawMsg* out)
{
    KMsg m;
    // The returned count is the body length only, without the type, and is used to size the copied
    // body.
    ssize_t n = msgrcv(qid, &m, kMax, type, IPC_NOWAIT);
    if (n < 0)
        return false;
    ipc_after_receive();
    out->type = m.type;
    out->body.assign(m.body, m.body + n);
    return true;
}

int SendRaw(int qid, long type, const void* body, size_t size)
{
    KMsg m;
    m.type = type;
    // The size must not exceed kMax.
    memcpy(m.body, body, size);
    ipc_before_send();
    return msgsnd(qid, &m, size, 0);
}

// thread_ is declared last, so the thread starts only after the queue, size, answer, mutex and
// list are initialised.
QueuePeer::QueuePeer(int qid, size_t body_size, Answer answer)
    : qid_(qid), size_(body_size), answer_(std::move(answer)), thread_([this] { run(); })
{
}

QueuePeer::~QueuePeer()
{
    // The stop message has the size of a request and type 1, so run's receive takes it. The join
    // then waits for the loop to return.
    std::vector<uint8_t> stop(size_, 0);
    memcpy(stop.data(), &kStopMark, 4);
    SendRaw(qid_, 1, stop.data(), stop.size());
    thread_.join();
}

void QueuePeer::run()
{
    for (;;) {
        KMsg m;
        // Blocks for type-1 messages only. A longer body is cut to kMax, an interrupted wait is
        // retried, and any other error ends the thread.
        ssize_t n = msgrcv(qid_, &m, kMax, 1, MSG_NOERROR);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ipc_after_receive();
        uint32_t first = 0;
        if (n >= 4)
            memcpy(&first, m.body, 4);
        // Any request whose first word equals the mark also ends the loop.
        if (first == kStopMark)
            return;
        std::vector<uint8_t> req(m.body, m.body + n);
        {
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back(req);
        }
        long reply_type = 0;
        // msgsnd accepts only a positive type, so the answer must set reply_type whenever it
        // returns a body.
        std::vector<uint8_t> reply = answer_(req, &reply_type);
        if (!reply.empty())
            SendRaw(qid_, reply_type, reply.data(), reply.size());
    }
}

std::vector<std::vector<uint8_t>> QueuePeer::requests()
{
    // Returns a copy taken under the lock, so callers can read while the thread keeps appending.
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
}

size_t QueuePeer::count()
{
    std::lock_guard<std::mutex> g(mu_);
    return seen_.size();
}
