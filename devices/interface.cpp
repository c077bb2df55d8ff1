// Timers, waits and process helpers shared by the controller's threads.
// Every wait and clock reading goes through the platform so that the
// virtual board can run faster than real time.
#include "devices/interface.h"

#include <ctype.h>
#include <limits.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/dm355_gio_util.h"
#include "devices/lamps.h"
#include "devices/voice.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

namespace {

constexpr int kReadyPollMs = 250;
constexpr int kReadyBlinkFrom = 20; // polls: 5 s
constexpr int kReadyResetAfter = 80; // polls: 20 s
constexpr int kAvPolls = 30;
constexpr int kPromptServerLost = 6;

// Owns an open /proc directory.
struct Dir {
    DIR* d;
    explicit Dir(const char* path) : d(opendir(path)) {}
    ~Dir() {
        if (d) closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
};

// The process name of a /proc entry: the second word of the first line of
// its status file. False when the file cannot be read.
bool proc_name(int pid, char* name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char line[101];
    bool ok = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!ok) return false;
    char label[101];
    name[0] = '\0';
    char fmt[32];
    snprintf(fmt, sizeof fmt, "%%100s %%%zus", size - 1);
    return sscanf(line, fmt, label, name) == 2;
}

} // namespace

void MiliSecFromTime(const struct timeval* now, struct timespec* deadline, int ms) {
    long long u = static_cast<long long>(now->tv_usec) + static_cast<long long>(ms) * 1000;
    deadline->tv_sec = now->tv_sec + static_cast<time_t>(u / 1000000);
    deadline->tv_nsec = static_cast<long>((u % 1000000) * 1000);
}

void MiliSecFromNow(struct timespec* deadline, int ms) {
    struct timeval now;
    plat_gettimeofday(&now);
    MiliSecFromTime(&now, deadline, ms);
}

int KYR_waitMsecs(unsigned int ms) {
    struct timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return plat_nanosleep(&req);
}

timer_t KYR_Create_timer(int first_ms, int period_ms, int sig, int periodic) {
    const unsigned period = periodic == 1 ? static_cast<unsigned>(period_ms) : 0u;
    timer_t t = nullptr;
    if (plat_timer_create(static_cast<unsigned>(first_ms), period, sig, &t) < 0) return nullptr;
    if (t == nullptr) {
        // The kernel numbers a process's first timer 0, which reads as "no
        // timer" to every caller. Keep that one (disarmed) for good and
        // hand out the next.
        struct itimerspec off = {};
        timer_settime(t, 0, &off, nullptr);
        if (plat_timer_create(static_cast<unsigned>(first_ms), period, sig, &t) < 0) return nullptr;
    }
    return t;
}

timer_t KYR_Delete_timer(timer_t timer, int) {
    if (timer) plat_timer_delete(timer);
    return nullptr;
}

int which_number(const char* text) {
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return -1;
        // A number beyond int is no process id; refused rather than wrapped.
        if (value > (INT_MAX - (*p - '0')) / 10) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

int get_pid_from_proc_by_name(const char* name) {
    Dir dir("/proc");
    if (!dir.d) return -1;
    while (struct dirent* e = readdir(dir.d)) {
        int pid = which_number(e->d_name);
        if (pid < 0) continue;
        char found[101];
        if (proc_name(pid, found, sizeof found) && strcmp(found, name) == 0) return pid;
    }
    return -1;
}

int proc2pid(const char* name) { return get_pid_from_proc_by_name(name); }

int file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

int WaitforSystemReady(void) {
    for (int failed = 0;;) {
        if (file_exists("/tmp/system.pid")) return 0;
        ++failed;
        if (failed >= kReadyBlinkFrom) {
            LampPair_write(LAMP_PAIR_A, failed % 2);
            LampPair_write(LAMP_PAIR_B, 0);
            LampPair_write(LAMP_PAIR_C, 0);
        }
        if (failed > kReadyResetAfter) {
            voice_play_current(kPromptServerLost);
            PowerOfReset();
        }
        KYR_waitMsecs(kReadyPollMs);
    }
}

int WaitforAVCondition(int target) {
    for (int poll = 1; poll <= kAvPolls; ++poll) {
        KYR_waitMsecs(1000);
        int32_t state = 255;
        SysDrvGetAVState(&state, sizeof state);
        if (state != target) continue;
        if (target == 0) {
            KYR_waitMsecs(2000);
            unlink("/tmp/avstop.act");
        } else {
            unlink("/tmp/avstart.act");
        }
        return 0;
    }
    int pid = proc2pid("av_server.out");
    if (pid > 0) plat_kill(pid, SIGKILL);
    return -1;
}
