// ipc_peer.h - private System V keys for the tests and a scripted peer
// that answers on a queue the way a server would. Keys are derived from
// the test's pid so they never meet the recorder's own keys; everything
// made here is removed again.
#pragma once

#include <stdint.h>

#include <functional>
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
