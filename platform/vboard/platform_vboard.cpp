// The platform seam on the virtual board. Everything that would reach the
// host (its clock, its power, its processes) goes to the board instead;
// time runs at the board's speed.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/vboard/board_client.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
// How long plat_reboot waits for the board to end the process.
constexpr int kRebootWaitSteps = 300;
constexpr long kRebootWaitStepNs = 100 * 1000 * 1000;

std::atomic<int> s_in_board{-1}; // -1 not checked yet

bool marked() {
    const char* mark = getenv(VB_ENV_MARK);
    return mark != nullptr && strcmp(mark, "1") == 0;
}

int check_inside(std::string& why) {
    if (!marked()) {
        why = VB_ENV_MARK " is not set";
        return -1;
    }
    return vb_check_board(VB_CLOCK_PATH, "/proc/self/uid_map", why);
}

std::string json_quoted(const char* text) {
    std::vector<char> out(strlen(text) * 6 + 3);
    vb_json_str(out.data(), static_cast<unsigned>(out.size()), text);
    return out.data();
}

int request(const char* dev, int32_t op, int32_t a0, int32_t a1, BoardReply* rp) {
    BoardRequest rq;
    memset(&rq, 0, sizeof rq);
    snprintf(rq.dev, sizeof rq.dev, "%s", dev);
    rq.op = op;
    rq.arg[0] = a0;
    rq.arg[1] = a1;
    return vb_request(&rq, rp);
}

int request_on(int fd, const char* dev, int32_t op, const int32_t (&args)[4], BoardReply* rp) {
    BoardRequest rq;
    memset(&rq, 0, sizeof rq);
    snprintf(rq.dev, sizeof rq.dev, "%s", dev);
    rq.op = op;
    memcpy(rq.arg, args, sizeof rq.arg);
    return vb_request_fd(fd, &rq, rp);
}

} // namespace

void plat_init(const char* program) {
    const char* name = program != nullptr ? program : "program";
    std::string why;
    if (check_inside(why) < 0) {
        fprintf(stderr, "%s: not inside a virtual board (%s); start it with vboard\n", name, why.c_str());
        exit(1);
    }
    s_in_board = 1;
    vb_clock();
    vb_tracef("\"kind\":\"proc\",\"name\":%s,\"event\":\"start\",\"pid\":%d", json_quoted(name).c_str(),
              static_cast<int>(getpid()));
}

int plat_in_board(void) {
    if (s_in_board.load() < 0) {
        std::string why;
        s_in_board = check_inside(why) == 0 ? 1 : 0;
    }
    return s_in_board.load();
}

// ---- time ---------------------------------------------------------------

int64_t plat_mono_ms(void) {
    VbClockState s;
    vb_clock_now(&s);
    return vb_board_ns(s, vb_host_mono_ns()) / kNsPerMs;
}

void plat_gettimeofday(struct timeval* tv) {
    int64_t wall;
    if (vb_clock() == nullptr) {
        wall = vb_host_real_ns();
    } else {
        VbClockState s;
        vb_clock_now(&s);
        wall = vb_wall_ns(s, vb_host_mono_ns());
    }
    struct timespec ts = vb_timespec(wall);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

int plat_settime(time_t seconds) {
    int result;
    if (!plat_may_act("plat_settime", "settime", std::to_string(static_cast<long long>(seconds)).c_str(), &result))
        return result;
    BoardReply rp;
    uint64_t s = static_cast<uint64_t>(seconds);
    if (request("clock", 0, static_cast<int32_t>(s & 0xffffffffu), static_cast<int32_t>(s >> 32), &rp) < 0)
        return -1;
    return rp.ret;
}

int plat_nanosleep(const struct timespec* req) {
    if (req == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (req->tv_nsec < 0 || req->tv_nsec >= 1000000000L || req->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    if (vb_clock() == nullptr)
        return nanosleep(req, nullptr);
    return vb_wait_until(vb_board_now_ns() + vb_ns(*req), nullptr, 0) < 0 ? -1 : 0;
}

int plat_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime) {
    if (vb_clock() == nullptr)
        return pthread_cond_timedwait(cond, mutex, abstime);
    VbClockState s;
    vb_clock_now(&s);
    // The deadline on the board wall clock, as board time.
    return vb_cond_wait_until(cond, mutex, vb_ns(*abstime) - s.wall_base_ms * kNsPerMs);
}

int plat_timer_create(unsigned first_ms, unsigned period_ms, int sig, timer_t* out) {
    VbClockState s;
    vb_clock_now(&s);
    if (s.flags & VB_CLOCK_HELD)
        return vb_held_timer_create(static_cast<int64_t>(first_ms) * kNsPerMs, static_cast<int64_t>(period_ms) * kNsPerMs,
                                    sig, out);
    // Monotonic: the host's wall clock is not the unit's.
    return plat_timer_start(CLOCK_MONOTONIC, sig, vb_real_duration_ns(static_cast<int64_t>(first_ms) * kNsPerMs, s.speed),
                            vb_real_duration_ns(static_cast<int64_t>(period_ms) * kNsPerMs, s.speed), out);
}

int plat_timer_delete(timer_t t) {
    if (vb_held_timer_delete(t) == 0)
        return 0;
    return timer_delete(t);
}

// ---- files the board provides -----------------------------------------------

void plat_gio_written(int line, int value) {
    vb_tracef("\"kind\":\"gpio\",\"line\":%d,\"value\":%d", line, value);
}

const char* plat_mounts_path(void) {
    // Fixed at the first call: the board folder does not move in a run.
    static const std::string path = vb_path("mounts");
    return path.c_str();
}

// ---- MICOM and I2C: requests to the board's models ----------------------------

// MICOM connections are kept for the next open: the controller opens the
// device for every request (the watchdog's several a second), and a new
// connection costs the board a socket, an accept and a thread wake-up.
namespace {
std::mutex s_micom_lock;
std::vector<int> s_micom_idle; // connected, no request pending

// A kept connection that the board closed (a new board, a restarted model)
// reads as ready (end of file); it is not handed out again.
bool still_connected(int fd) {
    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}
} // namespace

int plat_micom_open(void) {
    {
        std::lock_guard<std::mutex> hold(s_micom_lock);
        while (!s_micom_idle.empty()) {
            const int fd = s_micom_idle.back();
            s_micom_idle.pop_back();
            if (still_connected(fd))
                return fd;
            close(fd);
        }
    }
    return vb_connect();
}

int plat_micom_request(int fd, unsigned request, int32_t* value) {
    BoardReply rp;
    const int32_t args[4] = {value != nullptr ? *value : 0, 0, 0, 0};
    if (request_on(fd, "micom", static_cast<int32_t>(request), args, &rp) < 0)
        return -1;
    if (value != nullptr)
        *value = rp.val[0];
    return rp.ret;
}

int plat_micom_close(int fd) {
    constexpr size_t kKept = 4; // more than the threads that talk to the MICOM at once
    // Only inside a board: a test's stand-in of the board may serve one
    // connection at a time, until it is closed.
    if (fd < 0 || plat_in_board() != 1 || !still_connected(fd))
        return close(fd);
    std::lock_guard<std::mutex> hold(s_micom_lock);
    if (s_micom_idle.size() >= kKept)
        return close(fd);
    s_micom_idle.push_back(fd);
    return 0;
}

int plat_i2c_open(const char* path) { return vb_connect(); }

int plat_i2c_set_slave(int fd, int address) {
    BoardReply rp;
    const int32_t args[4] = {address, 0, 0, 0};
    if (request_on(fd, "i2c", 0, args, &rp) < 0)
        return -1;
    return rp.ret;
}

int plat_i2c_smbus(int fd, int read_write, uint8_t command, int size, uint16_t* data) {
    BoardReply rp;
    const int32_t args[4] = {read_write, command, size, data != nullptr ? *data : 0};
    if (request_on(fd, "i2c", 1, args, &rp) < 0)
        return -1;
    if (read_write == 1 && data != nullptr)
        *data = static_cast<uint16_t>(rp.val[0]);
    return rp.ret;
}

int plat_i2c_close(int fd) { return close(fd); }

// ---- shell and power ----------------------------------------------------------

int plat_system(const char* cmd) {
    int result;
    if (cmd == nullptr || !plat_may_act("plat_system", "sh", cmd, &result))
        return cmd == nullptr ? -1 : result;
    vb_tracef("\"kind\":\"shell\",\"cmd\":%s", json_quoted(cmd).c_str());
    return system(cmd);
}

// What survives a power cut of the unit is the board's to decide (it keeps
// what the unit did not flush apart and loses it at a cut), not the host
// disk's: a flush is reported to the board, which answers once it has
// taken note, and the host's own cache is left alone.
void plat_sync(void) {
    BoardReply rp;
    request("cache", VB_CACHE_SYNC_ALL, 0, 0, &rp);
}

int plat_fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) < 0)
        return -1;
    uint64_t ino = static_cast<uint64_t>(st.st_ino);
    BoardReply rp;
    request("cache", VB_CACHE_SYNC_INODE, static_cast<int32_t>(ino & 0xffffffffu), static_cast<int32_t>(ino >> 32), &rp);
    return 0;
}

int plat_reboot(void) {
    int result;
    if (!plat_may_act("plat_reboot", "reboot", "", &result))
        return result;
    BoardReply rp;
    if (request("power", VB_POWER_REBOOT, 0, 0, &rp) < 0 || rp.ret < 0)
        return -1;
    // The board ends every process of the unit; as reboot(2), do not come
    // back unless it never does.
    for (int i = 0; i < kRebootWaitSteps; ++i) {
        struct timespec step = {0, kRebootWaitStepNs};
        nanosleep(&step, nullptr);
    }
    errno = ETIMEDOUT;
    return -1;
}

int plat_kill_all(int sig) {
    int result;
    if (!plat_may_act("plat_kill_all", "killall", std::to_string(sig).c_str(), &result))
        return result;
    BoardReply rp;
    if (request("power", VB_POWER_KILLALL, sig, static_cast<int32_t>(getpid()), &rp) < 0)
        return -1;
    return rp.ret;
}
