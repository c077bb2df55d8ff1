// The board's one event loop, in board time: timers of the models and the
// scenario, descriptors to watch, the end of the run. Every hook runs on
// this thread; none may block. The loop sleeps until the next thing that
// is due (a timer, a scenario line, a model's `due` time) or until a
// descriptor is readable: there is no fixed poll, so what is due runs at
// its board time at any speed and an idle board costs nothing.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "board/core.h"
#include "board/hold.h"

namespace vb {
namespace {

// Board time runs in segments (see BoardClock in proto.h): from board ns
// `board` at host ns `mono`, at `rate`, never past `limit`.
struct Segment {
    int64_t mono = 0;
    int64_t board = 0;
    double rate = 1.0;
    int64_t limit = INT64_MAX;
};
Segment s_seg;
double s_speed = 1.0;
bool s_held = false; // --hold, --speed max: board time waits for the programs
bool s_max = false;  // --speed max
// While a board process runs, the board looks again after this long (real
// ns), longer and longer up to kRecheckMaxNs.
constexpr int64_t kRecheckMinNs = 20 * 1000;
constexpr int64_t kRecheckMaxNs = 1000 * 1000;
int64_t s_recheck_ns = kRecheckMinNs;
// Descriptors polled before held board time goes on (settle_fd).
std::vector<std::pair<int, bool>> s_settle;
const struct timespec kNoWait = {0, 0};

// Hands over what ttys hold back; true when the board has something to
// read (a request, a trace entry, a program's bytes on the serial line):
// it reads it at this board time before board time goes on.
bool settle(std::vector<pollfd>& fds) {
    bool pending = false;
    for (auto& f : s_settle) {
        pollfd p = {f.first, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && f.second)
            pending = true;
    }
    return pending || ppoll(fds.data(), fds.size(), &kNoWait, nullptr) > 0;
}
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
    // A prompt or a panel can still power it on.
    bool idle = !powered() && !options().interactive && options().panel.empty() && options().for_ms < 0 &&
                scenario_done();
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

int64_t board_ns_at(int64_t mono) {
    int64_t ns = s_seg.board + static_cast<int64_t>(static_cast<double>(mono - s_seg.mono) * s_seg.rate);
    return ns < s_seg.limit ? ns : s_seg.limit;
}

int64_t now_ns() { return board_ns_at(mono_ns()); }

// A new segment from now (or from `jump_to`, later than now), published
// to the board's processes.
void set_segment(double rate, int64_t limit, int64_t jump_to = -1) {
    int64_t mono = mono_ns();
    int64_t from = board_ns_at(mono);
    if (jump_to > from)
        from = jump_to;
    if (limit < from)
        limit = from; // never backwards
    if (rate == s_seg.rate && limit == s_seg.limit && from == board_ns_at(mono))
        return;
    s_seg = Segment{mono, from, rate, limit};
    clock_publish(s_seg.mono, s_seg.board, s_seg.rate, s_seg.limit);
}

struct timespec ts_of(int64_t ns) {
    if (ns < 0)
        ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The real ns until board ns `at` at the segment's rate (never rounded
// down, so a pass never wakes before its time and turns round without
// work).
int64_t real_until(int64_t at) {
    if (s_seg.rate <= 0)
        return INT64_MAX;
    int64_t due_mono = s_seg.mono + static_cast<int64_t>(std::ceil(static_cast<double>(at - s_seg.board) / s_seg.rate));
    return due_mono - mono_ns();
}

// Where board time is held: how fast it runs until the next pass, and the
// real time the loop may sleep. Board time stands while a woken wait has
// not run yet; it runs at real speed while a board process runs; at the
// speed asked for (or, with --speed max, jumps) while every board process
// waits for board time or for the board.
// VBOARD_DEBUG_HOLD: real time by what held board time did.
int64_t s_dbg_last = 0;
int s_dbg_what = 0;
int64_t s_dbg_ns[6] = {};
long s_dbg_n[6] = {};
const char* const kDbgNames[6] = {"overdue", "settle", "quiet", "busy-stand", "busy-run", "host-timed"};
void dbg(int what) {
    int64_t m = mono_ns();
    if (s_dbg_last != 0) {
        s_dbg_ns[s_dbg_what] += m - s_dbg_last;
        s_dbg_n[s_dbg_what]++;
    }
    s_dbg_last = m;
    s_dbg_what = what;
}

bool held_plan(int64_t due_ms, std::vector<pollfd>& fds, struct timespec* wait) {
    int64_t now = now_ns();
    bool overdue = false;
    int64_t barrier = hold_waits(now, &overdue);
    if (due_ms >= 0 && (barrier < 0 || due_ms * 1000000 < barrier))
        barrier = due_ms * 1000000;
    int64_t limit = barrier < 0 ? INT64_MAX : barrier;
    if (overdue) {
        dbg(0);
        hold_watching(true);
        set_segment(0.0, now);
        *wait = ts_of(s_recheck_ns);
        s_recheck_ns = std::min(s_recheck_ns * 2, kRecheckMaxNs);
        return true;
    }
    if (settle(fds)) { // the board reads first, at this board time
        dbg(1);
        set_segment(0.0, now);
        *wait = ts_of(0);
        return true;
    }
    Activity a = hold_activity();
    hold_watching(a != Activity::quiet);
    if (a == Activity::quiet && prompt_held_lines()) {
        set_segment(0.0, now); // the next pass looks at what they did
        *wait = ts_of(0);
        return true;
    }
    if (a == Activity::quiet) {
        dbg(2);
        s_recheck_ns = kRecheckMinNs;
        if (s_max) {
            if (barrier < 0) {
                set_segment(1.0, now);
                return false; // nothing will ever be due: wait for the descriptors
            }
            set_segment(1.0, barrier, barrier);
            *wait = ts_of(0);
            return true;
        }
        set_segment(s_speed, limit);
        if (barrier < 0)
            return false;
        *wait = ts_of(real_until(barrier));
        return true;
    }
    // A board process runs: board time runs at real speed, as the unit's
    // own work takes its time (a screen shown while a file is saved stays
    // on for as long as the save takes).
    dbg(a == Activity::host_timed ? 5 : 4);
    set_segment(std::min(1.0, s_speed), limit);
    int64_t real = s_recheck_ns;
    s_recheck_ns = std::min(s_recheck_ns * 2, kRecheckMaxNs);
    if (barrier >= 0)
        real = std::min(real, real_until(barrier));
    *wait = ts_of(real);
    return true;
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

void clock_start(double speed, bool max, bool hold) {
    s_max = max;
    s_speed = max ? 1.0 : speed;
    s_held = max || hold;
    s_seg = Segment{mono_ns(), 0, s_held ? 1.0 : s_speed, INT64_MAX};
}

void settle_fd(int fd, bool board_reads) { s_settle.emplace_back(fd, board_reads); }

void time_board_works() {
    if (s_held)
        set_segment(0.0, s_seg.limit);
}

const BoardClock clock_initial() {
    BoardClock c{};
    c.speed = s_speed;
    c.mono_base_ns = s_seg.mono;
    c.board_base_ns = s_seg.board;
    c.rate = s_seg.rate;
    c.limit_ns = s_seg.limit;
    c.flags = (s_held ? VB_CLOCK_HELD : 0u) | (s_max ? VB_CLOCK_MAX : 0u);
    return c;
}

int64_t now_ms() { return now_ns() / 1000000; }

double speed() { return s_speed; }

bool time_held() { return s_held; }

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
        struct timespec wait;
        bool timed;
        if (s_held) {
            timed = held_plan(left < 0 ? -1 : at_now + left, fds, &wait);
        } else {
            timed = left >= 0;
            if (timed)
                wait = ts_of(real_until((at_now + left) * 1000000));
        }
        int n = ppoll(fds.data(), fds.size(), timed ? &wait : nullptr, nullptr);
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
    if (getenv("VBOARD_DEBUG_HOLD") != nullptr)
        for (int i = 0; i < 6; ++i)
            fprintf(stderr, "hold: %-10s %8.3f s real in %ld passes\n", kDbgNames[i], s_dbg_ns[i] / 1e9, s_dbg_n[i]);
    return s_status;
}

} // namespace vb
