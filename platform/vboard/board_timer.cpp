// Timers on held board time. A kernel timer runs on the host's clock, which
// held board time does not follow (board time stands while the board waits
// for a program and runs at real speed while one works), so there a timer is
// a thread of its own that waits through the registered waits, as every
// sleep does, and raises the signal on its process at each expiry.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/vboard/board_client.h"

namespace {

struct HeldTimer {
    int sig = 0;
    int64_t first_ns = 0;  // board ns of the first expiry
    int64_t period_ns = 0; // 0: one-shot
    int stop_fd = -1;      // eventfd: delete wakes the thread with it
    pid_t pid = 0;         // the process that owns the thread
    pthread_t thread{};
};

std::mutex s_timers_mutex;
std::vector<HeldTimer*> s_timers; // the live timers, to tell them from kernel timers

void* run(void* arg) {
    const HeldTimer* t = static_cast<const HeldTimer*>(arg);
    int64_t due = t->first_ns;
    for (;;) {
        pollfd stop{t->stop_fd, POLLIN, 0};
        int r = vb_wait_until(due, &stop, 1);
        if (r != 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return nullptr; // deleted (or the wait failed: nothing can time it any more)
        }
        kill(getpid(), t->sig);
        if (t->period_ns <= 0)
            return nullptr;
        // A late expiry is not caught up, as a kernel timer counts an overrun
        // instead of raising the signal again.
        int64_t now = vb_board_now_ns();
        due += t->period_ns;
        if (due <= now)
            due += ((now - due) / t->period_ns + 1) * t->period_ns;
    }
}

void destroy(HeldTimer* t) {
    close(t->stop_fd);
    delete t;
}

} // namespace

int vb_held_timer_create(int64_t first_ns, int64_t period_ns, int sig, timer_t* out) {
    if (sig <= 0 || sig >= NSIG) {
        errno = EINVAL;
        return -1;
    }
    HeldTimer* t = new HeldTimer;
    t->sig = sig;
    t->first_ns = vb_board_now_ns() + first_ns;
    t->period_ns = period_ns;
    t->pid = getpid();
    t->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->stop_fd < 0) {
        int e = errno;
        delete t;
        errno = e;
        return -1;
    }
    // The thread takes no signal: the expiries go to the program's threads,
    // as a kernel timer's would.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int r = pthread_create(&t->thread, nullptr, run, t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (r != 0) {
        destroy(t);
        errno = r;
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_timers_mutex);
    s_timers.push_back(t);
    *out = static_cast<timer_t>(t);
    return 0;
}

int vb_held_timer_delete(timer_t id) {
    HeldTimer* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_timers_mutex);
        for (size_t i = 0; i < s_timers.size(); ++i) {
            if (static_cast<timer_t>(s_timers[i]) == id) {
                t = s_timers[i];
                s_timers.erase(s_timers.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    if (t == nullptr)
        return 1;
    if (t->pid == getpid()) { // a child of fork has no such thread
        uint64_t one = 1;
        if (write(t->stop_fd, &one, sizeof one) < 0) {
            // An eventfd takes a write until its counter is full: never here.
        }
        pthread_join(t->thread, nullptr);
    }
    destroy(t);
    return 0;
}
