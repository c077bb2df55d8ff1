// Waiting for board time. Where the board holds board time (--hold, and
// --speed max) a thread that waits registers its deadline in a
// slot of /board/waits for the time of the wait, and polls the slot's FIFO
// /board/wake/<n> with whatever else it waits for: the board never lets
// board time pass a registered deadline before the thread has woken, and
// wakes it there with a byte on the FIFO. Elsewhere the wait is a real
// wait of the board duration at the current rate, repeated until the board
// clock reads the deadline (board time may stand while the board is late).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/vboard/board_client.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
// A registered wait re-reads the clock at least this often (real time),
// in case a wake-up was lost; the board wakes it at its deadline.
constexpr int64_t kRegisteredRecheckNs = 1000 * kNsPerMs;
// The slices of a condition wait with --speed max: the board cannot wake a
// condition variable, so the thread looks at the clock this often.
constexpr int64_t kMaxCondSliceNs = 1 * kNsPerMs;
// An unregistered wait with --speed max (no free slot): looks this often.
constexpr int64_t kMaxUnregisteredSliceNs = 1 * kNsPerMs;

std::atomic<BoardWaits*> s_waits{nullptr};
std::once_flag s_waits_once;

BoardWaits* waits_table() {
    std::call_once(s_waits_once, [] {
        int fd = open(vb_path("waits").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        void* map = MAP_FAILED;
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(BoardWaits)))
            map = mmap(nullptr, sizeof(BoardWaits), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED)
            return;
        BoardWaits* w = static_cast<BoardWaits*>(map);
        if (__atomic_load_n(&w->magic, __ATOMIC_ACQUIRE) == VB_WAITS_MAGIC)
            s_waits = w;
        else
            munmap(map, sizeof(BoardWaits));
    });
    return s_waits.load();
}

// This thread's slot, given back when the thread ends. A child of fork
// inherits the parent's thread-local record: the pid tells them apart.
struct Slot {
    int index = -1;
    pid_t pid = 0;
    int fd = -1; // the slot's FIFO, read end
    ~Slot() {
        BoardWaits* w = s_waits.load();
        if (index < 0 || pid != getpid() || w == nullptr)
            return;
        BoardWait& s = w->slot[index];
        __atomic_store_n(&s.state, 0, __ATOMIC_RELEASE);
        close(fd);
        __atomic_store_n(&s.tid, 0, __ATOMIC_RELEASE);
    }
};
thread_local Slot t_slot;

BoardWait* claim_slot() {
    pid_t pid = getpid();
    BoardWaits* w = waits_table();
    if (w == nullptr)
        return nullptr;
    if (t_slot.index >= 0 && t_slot.pid == pid)
        return &w->slot[t_slot.index];
    if (t_slot.index >= 0) { // forked: the slot is the parent thread's
        close(t_slot.fd);
        t_slot.index = -1;
    }
    int32_t tid = static_cast<int32_t>(gettid());
    for (int i = 0; i < VB_WAIT_SLOTS; ++i) {
        BoardWait& s = w->slot[i];
        int32_t free_tid = 0;
        if (__atomic_load_n(&s.tid, __ATOMIC_RELAXED) != 0 ||
            !__atomic_compare_exchange_n(&s.tid, &free_tid, tid, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
            continue;
        char path[64];
        snprintf(path, sizeof path, "wake/%d", i);
        int fd = open(vb_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            __atomic_store_n(&s.tid, 0, __ATOMIC_RELEASE);
            return nullptr;
        }
        __atomic_store_n(&s.pid, static_cast<int32_t>(pid), __ATOMIC_RELAXED);
        __atomic_store_n(&s.state, 0, __ATOMIC_RELEASE);
        t_slot.index = i;
        t_slot.pid = pid;
        t_slot.fd = fd;
        return &s;
    }
    return nullptr; // every slot taken: the wait goes unregistered
}

void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

std::atomic<int> s_notify_fd{-1};
std::atomic<pid_t> s_notify_pid{0};

// Tells a board that waits for its programs that this thread waits now.
void notify_board() {
    pid_t pid = getpid();
    int fd = s_notify_fd.load();
    if (fd < 0 || s_notify_pid.load() != pid) {
        int mine = open(vb_path("wake/board").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (mine < 0)
            return;
        int old = s_notify_fd.exchange(mine);
        if (old >= 0 && s_notify_pid.load() == pid)
            close(old);
        s_notify_pid = pid;
        fd = mine;
    }
    if (write(fd, "n", 1) < 0) {
        // Full: the board has a notice waiting anyway.
    }
}

// Registers a wait until `deadline_ns` (the slot's state goes to 1 last).
void announce(BoardWaits* w, BoardWait* s, int64_t deadline_ns) {
    __atomic_store_n(&s->deadline_ns, deadline_ns, __ATOMIC_RELAXED);
    __atomic_add_fetch(&s->seq, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&s->state, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&w->watching, __ATOMIC_SEQ_CST) != 0)
        notify_board();
}

void done(BoardWait* s) { __atomic_store_n(&s->state, 0, __ATOMIC_RELEASE); }

// The real time to wait for a board duration of `left_ns`.
int64_t real_slice(const VbClockState& c, int64_t left_ns, bool registered, bool cond) {
    if (c.flags & VB_CLOCK_HELD) {
        if (c.flags & VB_CLOCK_MAX)
            return registered && !cond ? kRegisteredRecheckNs : (cond ? kMaxCondSliceNs : kMaxUnregisteredSliceNs);
        // Board time may run at the speed asked for at most: a wait of that
        // length ends at the deadline or before it, never after.
        int64_t real = vb_real_duration_ns(left_ns, c.speed);
        return registered && !cond ? (real > kRegisteredRecheckNs ? real : kRegisteredRecheckNs) : real;
    }
    // Board time stands while the board is late: look again soon.
    return c.rate > 0 ? vb_real_duration_ns(left_ns, c.rate) : kNsPerMs;
}

} // namespace

int vb_wait_until(int64_t deadline_ns, struct pollfd* fds, unsigned long nfds) {
    std::vector<pollfd> set(fds, fds + nfds);
    for (;;) {
        VbClockState c;
        vb_clock_now(&c);
        int64_t now = vb_board_ns(c, vb_host_mono_ns());
        if (now >= deadline_ns)
            return 0;
        BoardWait* slot = (c.flags & VB_CLOCK_HELD) ? claim_slot() : nullptr;
        set.resize(nfds);
        if (slot != nullptr) {
            set.push_back(pollfd{t_slot.fd, POLLIN, 0});
            announce(s_waits.load(), slot, deadline_ns);
        }
        struct timespec real = vb_timespec(real_slice(c, deadline_ns - now, slot != nullptr, false));
        int r = ppoll(set.data(), set.size(), &real, nullptr);
        int e = errno;
        if (slot != nullptr) {
            done(slot);
            if (set.back().revents != 0) {
                drain(t_slot.fd);
                r--;
            }
        }
        if (r < 0) {
            errno = e;
            return -1;
        }
        if (r > 0) {
            for (unsigned long i = 0; i < nfds; ++i)
                fds[i].revents = set[i].revents;
            return r;
        }
    }
}

int vb_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadline_ns) {
    for (;;) {
        VbClockState c;
        vb_clock_now(&c);
        int64_t now = vb_board_ns(c, vb_host_mono_ns());
        if (now >= deadline_ns)
            return ETIMEDOUT;
        BoardWait* slot = (c.flags & VB_CLOCK_HELD) ? claim_slot() : nullptr;
        if (slot != nullptr)
            announce(s_waits.load(), slot, deadline_ns);
        struct timespec until = vb_timespec(vb_host_real_ns() + real_slice(c, deadline_ns - now, slot != nullptr, true));
        int r = pthread_cond_timedwait(cond, mutex, &until);
        if (slot != nullptr) {
            done(slot);
            drain(t_slot.fd); // the board's wake-up cannot reach a condition wait
        }
        if (r != ETIMEDOUT)
            return r;
    }
}
