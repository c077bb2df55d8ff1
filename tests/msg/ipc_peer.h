// ipc_peer.h - private System V keys for the tests and a scripted peer
// that answers on a queue the way a server would. Keys are derived from
// the test's pid so they never meet the recorder's own keys; everything
// made here is removed again.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A key of this process: 0x6D000000 | pid bits | n (n < 16).
int PrivateKey(int n);
// Removes the queue / segment of a key when they exist.
void RemoveQueueKey(int key);
void RemoveSegmentKey(int key);
// Number of messages waiting on a queue.
int QueueDepth(int qid);

// One raw message as the kernel has it: type and body bytes.
struct RawMsg {
    long type = 0;
    std::vector<uint8_t> body;
};
// Non-blocking receive of the first message of `type` (0 = any); false
// when none is waiting.
bool TakeRaw(int qid, long type, RawMsg* out);
int SendRaw(int qid, long type, const void* body, size_t size);

// Reads type-1 requests of `body_size` bytes on a queue in its own thread
// and hands each to `answer`, which returns the reply body to send to
// `reply_type` (empty: no reply). Keeps every request.
class QueuePeer {
public:
    using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request, long* reply_type)>;
    QueuePeer(int qid, size_t body_size, Answer answer);
    ~QueuePeer(); // stops the thread
    std::vector<std::vector<uint8_t>> requests();
    size_t count();

private:
    void run();
    int qid_;
    size_t size_;
    Answer answer_;
    std::mutex mu_;
    std::vector<std::vector<uint8_t>> seen_;
    std::thread thread_;
};

// A peer for messages laid out as T (32-bit `target` first, `sender`
// among the fields): `answer` turns each request into its reply in place,
// or returns false for none. Replies go to the request's sender.
template <typename T>
std::unique_ptr<QueuePeer> ServeAs(int qid, std::function<bool(T& m)> answer)
{
    return std::make_unique<QueuePeer>(qid, sizeof(T) - 4, [answer](const std::vector<uint8_t>& req, long* type) {
        T m;
        memset(&m, 0, sizeof m);
        m.target = 1;
        memcpy(reinterpret_cast<uint8_t*>(&m) + 4, req.data(), std::min(req.size(), sizeof(T) - 4));
        *type = m.sender;
        if (!answer(m))
            return std::vector<uint8_t>();
        std::vector<uint8_t> out(sizeof(T) - 4);
        memcpy(out.data(), reinterpret_cast<uint8_t*>(&m) + 4, out.size());
        return out;
    });
}

// The i-th request a peer saw, as T.
template <typename T>
T RequestAs(QueuePeer& peer, size_t i)
{
    T m;
    memset(&m, 0, sizeof m);
    m.target = 1;
    std::vector<uint8_t> req = peer.requests().at(i);
    memcpy(reinterpret_cast<uint8_t*>(&m) + 4, req.data(), std::min(req.size(), sizeof(T) - 4));
    return m;
}
