// The board's one event loop, in board time: timers of the models and the
// scenario, descriptors to watch, the end of the run. Every hook runs on
// this thread; none may block. The loop sleeps until the next thing that
// is due (a timer, a scenario line, a model's `due` time) or until a
// descriptor is readable: there is no fixed poll, so what is due runs at
// its board time at any speed and an idle board costs nothing.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "board/core.h"

namespace vb {
namespace {

int64_t s_mono0 = 0;
double s_speed = 1.0;
uint64_t s_timer_seq = 0;
std::map<std::pair<int64_t, uint64_t>, std::function<void()>> s_timers;
std::map<int, std::function<void()>> s_watched;
bool s_ending = false;
int s_status = 0;

int64_t mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A unit that stays off this long with nothing left to power it on ends a
// run that has no set length (models get the time to bring it back).
constexpr int64_t kOffGraceMs = 2000;
int64_t s_off_since = -1;

void check_unit_gone(int64_t now) {
    bool idle = !powered() && !options().interactive && options().for_ms < 0 && scenario_done();
    if (!idle) {
        s_off_since = -1;
        return;
    }
    if (s_off_since < 0)
        s_off_since = now;
    if (now - s_off_since >= kOffGraceMs)
        end_run(0);
}

void run_due_timers(int64_t now) {
    while (!s_timers.empty() && s_timers.begin()->first.first <= now) {
        auto fn = std::move(s_timers.begin()->second);
        s_timers.erase(s_timers.begin());
        fn();
    }
}

// Board ms until the next thing that is due, or -1.
int64_t next_due(int64_t now) {
    int64_t next = -1;
    auto consider = [&](int64_t t) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    };
    if (!s_timers.empty())
        consider(s_timers.begin()->first.first);
    consider(scenario_next_ms());
    consider(options().for_ms);
    if (s_off_since >= 0)
        consider(s_off_since + kOffGraceMs);
    consider(models_due());
    consider(live_due());
    return next < 0 ? -1 : (next > now ? next - now : 0);
}

// The real time until board ms `now + left`: the first host moment at
// which now_ms() reads it (never rounded down, so a pass never wakes
// before its time and turns round without work).
struct timespec real_wait(int64_t now, int64_t left) {
    int64_t due_mono = s_mono0 + static_cast<int64_t>(std::ceil(static_cast<double>(now + left) * 1e6 / s_speed));
    int64_t ns = due_mono - mono_ns();
    if (ns < 0)
        ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

int s_signal_fd = -1;

// The signals the loop reads: a child's end, and the requests to stop.
void loop_signals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
}

void on_signal() {
    struct signalfd_siginfo si;
    while (read(s_signal_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGCHLD)
            sandbox_reap();
        else
            end_run(0); // asked to stop: the run ends as asked
    }
}

} // namespace

void clock_start(double speed) {
    s_speed = speed;
    s_mono0 = mono_ns();
}

int64_t start_mono_ns() { return s_mono0; }

int64_t board_ms_at(int64_t mono) { return static_cast<int64_t>(static_cast<double>(mono - s_mono0) * s_speed / 1e6); }

int64_t now_ms() { return board_ms_at(mono_ns()); }

double speed() { return s_speed; }

void at(int64_t board_ms, std::function<void()> fn) { s_timers.emplace(std::make_pair(board_ms, s_timer_seq++), std::move(fn)); }

void watch_fd(int fd, std::function<void()> on_readable) { s_watched[fd] = std::move(on_readable); }

void unwatch_fd(int fd) { s_watched.erase(fd); }

void end_run(int status) {
    if (!s_ending || (s_status == 0 && status != 0))
        s_status = status;
    s_ending = true;
}

bool ending() { return s_ending; }

void loop_signals_block() {
    sigset_t set;
    loop_signals(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

int run_loop() {
    sigset_t set;
    loop_signals(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    s_signal_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (s_signal_fd < 0) {
        fail(std::string("signalfd: ") + strerror(errno));
        return s_status;
    }
    watch_fd(s_signal_fd, on_signal);

    std::vector<pollfd> fds;
    while (!s_ending) {
        power_pending_run();
        int64_t now = now_ms();
        run_due_timers(now);
        scenario_run_due(now);
        power_pending_run();
        if (options().for_ms >= 0 && now >= options().for_ms)
            end_run(0);
        models_tick();
        live_tick();
        power_pending_run();
        check_unit_gone(now);
        if (s_ending)
            break;
        fds.clear();
        for (auto& w : s_watched)
            fds.push_back(pollfd{w.first, POLLIN, 0});
        int64_t at_now = now_ms();
        int64_t left = next_due(at_now);
        struct timespec wait = real_wait(at_now, left < 0 ? 0 : left);
        int n = ppoll(fds.data(), fds.size(), left < 0 ? nullptr : &wait, nullptr);
        if (n < 0 && errno != EINTR) {
            fail(std::string("poll: ") + strerror(errno));
            break;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            auto it = s_watched.find(p.fd); // a callback may have unwatched it
            if (it == s_watched.end())
                continue;
            auto fn = it->second;
            fn();
        }
    }
    return s_status;
}

} // namespace vb
