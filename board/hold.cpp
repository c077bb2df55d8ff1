// Holding board time: what the board must know to let board time run
// faster than real time without running ahead of its programs.
//
// - The waits of the programs' threads (/board/waits, written by the
//   platform layer): their deadlines, and the FIFOs that wake them.
// - Whether any board process runs: the board's own /proc (the sandbox's,
//   reached through its init's root) lists the board's threads with their
//   scheduler state. A thread that sleeps in a registered wait, or in a
//   system call without a time-out (a read, a message queue, a child's
//   end), waits for board time or for something another board process or
//   the board does. One that runs, or sleeps in a time-out the platform
//   does not know (a shell's `sleep`), does not: board time then runs at
//   real speed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "board/core.h"
#include "board/hold.h"

namespace vb {
namespace {

BoardWaits* s_waits = nullptr;
int s_notice_fd = -1; // /board/wake/board: a thread started a wait
std::vector<int> s_wake_fds; // write ends, opened on first use
std::vector<uint32_t> s_woken_seq; // the wait each slot was last woken for

// ---- the threads of the board, from its /proc -------------------------------

struct TaskFiles {
    int stat = -1;
    int sched = -1;
    int syscall = -1;
};
std::map<int, TaskFiles> s_files; // by thread id in the board
std::string s_proc;               // "/proc/<init>/root/proc", "" while off
// The sandbox is being set up until its pid 1 is the board's init: the
// launcher (outside the board) works meanwhile.
bool s_init_ready = false;


void close_files(TaskFiles& f) {
    for (int fd : {f.stat, f.sched, f.syscall})
        if (fd >= 0)
            close(fd);
    f = TaskFiles();
}

void forget_tasks() {
    for (auto& e : s_files)
        close_files(e.second);
    s_files.clear();
}

bool numeric(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Every thread of the board, sorted; false when /proc cannot be read.
bool list_tasks(std::vector<int>& tids) {
    tids.clear();
    DIR* d = opendir(s_proc.c_str());
    if (d == nullptr)
        return false;
    while (struct dirent* e = readdir(d)) {
        if (!numeric(e->d_name))
            continue;
        DIR* t = opendir((s_proc + "/" + e->d_name + "/task").c_str());
        if (t == nullptr)
            continue; // ended meanwhile
        while (struct dirent* te = readdir(t))
            if (numeric(te->d_name))
                tids.push_back(atoi(te->d_name));
        closedir(t);
    }
    closedir(d);
    std::sort(tids.begin(), tids.end());
    return true;
}

int open_task_file(int tid, const char* name) {
    return open((s_proc + "/" + std::to_string(tid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads a small /proc file from its start; "" when the task is gone.
std::string read_at(int fd) {
    char buf[512];
    ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool init_ready() {
    if (!s_init_ready) {
        int fd = open((s_proc + "/1/comm").c_str(), O_RDONLY | O_CLOEXEC);
        s_init_ready = read_at(fd) == "vboard-init\n";
        if (fd >= 0)
            close(fd);
    }
    return s_init_ready;
}

struct Sample {
    char state = '?';
    unsigned long long runs = 0; // times it was scheduled in
};

bool sample(int tid, Sample& out) {
    TaskFiles& f = s_files[tid];
    if (f.stat < 0)
        f.stat = open_task_file(tid, "stat");
    if (f.sched < 0)
        f.sched = open_task_file(tid, "schedstat");
    std::string st = read_at(f.stat);
    size_t paren = st.rfind(')');
    if (paren == std::string::npos || paren + 2 >= st.size()) {
        close_files(f);
        s_files.erase(tid);
        return false;
    }
    out.state = st[paren + 2];
    unsigned long long a = 0, b = 0, runs = 0;
    std::string sc = read_at(f.sched);
    if (sscanf(sc.c_str(), "%llu %llu %llu", &a, &b, &runs) == 3)
        out.runs = runs;
    return true;
}

// System calls that end by themselves after a time-out (x86-64 numbers,
// with the argument that holds the time-out: a pointer, or for poll and
// epoll_wait a number of ms, negative for none).
bool timed_call(const std::string& text) {
    long long nr;
    unsigned long long a[6] = {0, 0, 0, 0, 0, 0};
    if (sscanf(text.c_str(), "%lld %llx %llx %llx %llx %llx %llx", &nr, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) < 1)
        return true; // "running", or unknown: not a wait the board may skip
    auto ms_arg = [](unsigned long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)) >= 0; };
    switch (nr) {
    case 35:  // nanosleep
    case 230: // clock_nanosleep
        return true;
    case 7: // poll
        return ms_arg(a[2]);
    case 232: // epoll_wait
    case 281: // epoll_pwait
        return ms_arg(a[3]);
    case 271: // ppoll
    case 128: // rt_sigtimedwait
        return a[2] != 0;
    case 23:  // select
    case 270: // pselect6
    case 242: // mq_timedsend
    case 243: // mq_timedreceive
    case 299: // recvmmsg
        return a[4] != 0;
    case 202: // futex: the waits take a time-out in the fourth argument
    case 220: // semtimedop
    case 441: // epoll_pwait2
    case 449: // futex_waitv
        return a[3] != 0;
    case -1: // blocked outside a system call
        return true;
    default:
        return false;
    }
}

bool registered(int tid) {
    if (s_waits == nullptr)
        return false;
    for (const BoardWait& w : s_waits->slot)
        if (__atomic_load_n(&w.tid, __ATOMIC_ACQUIRE) == tid && __atomic_load_n(&w.state, __ATOMIC_ACQUIRE) == 1)
            return true;
    return false;
}

// VBOARD_DEBUG_HOLD=1: why board time runs at real speed, on stderr.
void debug(int tid, const Sample& s, const char* why) {
    static const bool on = getenv("VBOARD_DEBUG_HOLD") != nullptr;
    if (!on)
        return;
    TaskFiles& f = s_files[tid];
    std::string comm;
    int fd = open_task_file(tid, "comm");
    if (fd >= 0) {
        comm = read_at(fd);
        close(fd);
    }
    if (f.syscall < 0)
        f.syscall = open_task_file(tid, "syscall");
    std::string sc = read_at(f.syscall);
    fprintf(stderr, "hold: %s tid %d %c %s syscall %s\n", why, tid, s.state,
            comm.substr(0, comm.find('\n')).c_str(), sc.substr(0, 60).c_str());
}

Activity classify(int tid, const Sample& s) {
    switch (s.state) {
    case 'S':
        break;
    case 'R':
    case 'D':
    case 'W':
        debug(tid, s, "runs");
        return Activity::busy;
    default: // stopped, traced, a zombie waiting to be reaped: no work of its own
        return Activity::quiet;
    }
    if (registered(tid))
        return Activity::quiet;
    TaskFiles& f = s_files[tid];
    if (f.syscall < 0)
        f.syscall = open_task_file(tid, "syscall");
    if (!timed_call(read_at(f.syscall)))
        return Activity::quiet;
    debug(tid, s, "times out by itself");
    return Activity::host_timed;
}

// A thread's scheduler state, 0 when it is gone.
char task_state(int tid) {
    Sample s;
    return !s_proc.empty() && sample(tid, s) ? s.state : 0;
}

} // namespace

std::vector<std::string> board_programs() {
    std::vector<std::string> out;
    DIR* d = s_proc.empty() ? nullptr : opendir(s_proc.c_str());
    if (d == nullptr)
        return out;
    std::vector<int> pids;
    while (struct dirent* e = readdir(d))
        if (numeric(e->d_name))
            pids.push_back(atoi(e->d_name));
    closedir(d);
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        int fd = open_task_file(pid, "comm");
        std::string comm = read_at(fd);
        if (fd >= 0)
            close(fd);
        comm = comm.substr(0, comm.find('\n'));
        if (!comm.empty())
            out.push_back(comm + " (" + std::to_string(pid) + ")");
    }
    return out;
}

int hold_files_create(const std::string& run) {
    void* map = map_new_file(run + "/waits", sizeof(BoardWaits));
    if (map == nullptr)
        return -1;
    s_waits = static_cast<BoardWaits*>(map);
    s_waits->count = VB_WAIT_SLOTS;
    __atomic_store_n(&s_waits->magic, VB_WAITS_MAGIC, __ATOMIC_RELEASE);
    if (mkdirs(run + "/wake") < 0)
        return -1;
    s_wake_fds.assign(VB_WAIT_SLOTS, -1);
    s_woken_seq.assign(VB_WAIT_SLOTS, 0);
    for (int i = 0; i < VB_WAIT_SLOTS; ++i) {
        std::string fifo = run + "/wake/" + std::to_string(i);
        if (mkfifo(fifo.c_str(), 0600) < 0 && errno != EEXIST)
            return -1;
    }
    std::string notices = run + "/wake/board";
    if (mkfifo(notices.c_str(), 0600) < 0 && errno != EEXIST)
        return -1;
    s_notice_fd = open(notices.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s_notice_fd < 0)
        return -1;
    watch_fd(s_notice_fd, [] {
        char buf[256];
        while (read(s_notice_fd, buf, sizeof buf) > 0) {
        }
    });
    return 0;
}

void hold_watching(bool on) {
    if (s_waits != nullptr)
        __atomic_store_n(&s_waits->watching, on ? 1 : 0, __ATOMIC_SEQ_CST);
}

void hold_power_on(int init_pid) {
    forget_tasks();
    s_proc = "/proc/" + std::to_string(init_pid) + "/root/proc";
    s_init_ready = false;
}

void hold_power_off() {
    forget_tasks();
    s_proc.clear();
    if (s_waits != nullptr)
        for (BoardWait& w : s_waits->slot) {
            __atomic_store_n(&w.state, 0, __ATOMIC_RELEASE);
            __atomic_store_n(&w.tid, 0, __ATOMIC_RELEASE);
        }
    for (int& fd : s_wake_fds) { // a FIFO keeps its bytes while open
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

Activity hold_activity() {
    if (s_proc.empty())
        return Activity::quiet; // nothing runs while the unit is off
    // Two looks: the same threads, asleep both times and not scheduled in
    // between, were all asleep at once; then only the board or a time-out
    // can wake one.
    std::vector<int> first, second;
    std::vector<Sample> a, b;
    if (!init_ready() || !list_tasks(first))
        return Activity::busy;
    a.resize(first.size());
    for (size_t i = 0; i < first.size(); ++i)
        if (!sample(first[i], a[i]) || (a[i].state != 'S' && classify(first[i], a[i]) != Activity::quiet))
            return Activity::busy;
    if (!list_tasks(second) || second != first)
        return Activity::busy;
    Activity verdict = Activity::quiet;
    b.resize(second.size());
    for (size_t i = 0; i < second.size(); ++i) {
        if (!sample(second[i], b[i]) || b[i].runs != a[i].runs)
            return Activity::busy;
        Activity c = classify(second[i], b[i]);
        if (c == Activity::busy)
            return c;
        if (c == Activity::host_timed)
            verdict = c;
    }
    // Files of threads that ended.
    for (auto it = s_files.begin(); it != s_files.end();) {
        if (!std::binary_search(second.begin(), second.end(), it->first)) {
            close_files(it->second);
            it = s_files.erase(it);
        } else {
            ++it;
        }
    }
    return verdict;
}

int64_t hold_waits(int64_t now_ns, bool* overdue) {
    *overdue = false;
    if (s_waits == nullptr)
        return -1;
    int64_t next = -1;
    for (int i = 0; i < VB_WAIT_SLOTS; ++i) {
        BoardWait& w = s_waits->slot[i];
        int32_t tid = __atomic_load_n(&w.tid, __ATOMIC_ACQUIRE);
        if (tid == 0 || __atomic_load_n(&w.state, __ATOMIC_ACQUIRE) != 1)
            continue;
        int64_t d = __atomic_load_n(&w.deadline_ns, __ATOMIC_RELAXED);
        if (d <= now_ns) {
            uint32_t seq = __atomic_load_n(&w.seq, __ATOMIC_RELAXED);
            if (s_woken_seq[i] != seq || s_wake_fds[i] < 0) {
                if (s_wake_fds[i] < 0)
                    s_wake_fds[i] = open((run_dir() + "/wake/" + std::to_string(i)).c_str(),
                                         O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (s_wake_fds[i] >= 0 && write(s_wake_fds[i], "w", 1) < 0) {
                    // A full FIFO: the thread has a wake-up waiting anyway.
                }
                s_woken_seq[i] = seq;
            } else {
                char st = task_state(tid);
                if (st == 0 || st == 'Z' || st == 'X') {
                    // Killed while it waited: its slot is free again.
                    __atomic_store_n(&w.state, 0, __ATOMIC_RELEASE);
                    __atomic_compare_exchange_n(&w.tid, &tid, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
                    continue;
                }
                if (st == 'T' || st == 't')
                    continue; // stopped (kill -STOP): it holds nothing up
            }
            *overdue = true;
            d = now_ns;
        }
        if (next < 0 || d < next)
            next = d;
    }
    return next;
}

} // namespace vb
