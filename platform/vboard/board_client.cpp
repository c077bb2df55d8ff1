// The board client: how a process inside a board sandbox reaches the board
// (trace datagrams, device requests) and reads the board clock.
#include "platform/vboard/board_client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
// A board that does not answer a request within this much real time is
// treated like a device that failed the request.
constexpr int kRequestTimeoutSec = 10;

std::mutex s_lock;              // guards the folder and the clock mapping
std::string s_dir = VB_DIR;
std::atomic<int> s_override{0}; // a test folder is in use
std::atomic<const BoardClock*> s_clock{nullptr};
std::once_flag s_clock_once;
std::atomic<int> s_trace_fd{-1}; // connected to the folder's trace socket

bool marked_board_process() {
    const char* mark = getenv(VB_ENV_MARK);
    return mark != nullptr && strcmp(mark, "1") == 0;
}

// Opens the process's clock on first use: board processes map it even when
// they did not call plat_init (shims, stand-ins).
void clock_open_once() {
    std::call_once(s_clock_once, [] {
        if (s_clock.load() == nullptr && marked_board_process())
            s_clock = vb_clock_open(vb_path("clock").c_str());
    });
}

int64_t clock_ns(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return vb_ns(ts);
}

bool fill_unix_addr(sockaddr_un& addr, const std::string& path) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A datagram socket connected to the board's trace socket, made once: a
// send per entry then needs neither the path nor the address. -1 when the
// board does not take it.
int trace_socket() {
    int fd = s_trace_fd.load();
    if (fd >= 0)
        return fd;
    sockaddr_un addr;
    if (!fill_unix_addr(addr, vb_path("trace.sock")))
        return -1;
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    int expected = -1;
    if (!s_trace_fd.compare_exchange_strong(expected, fd)) {
        close(fd); // another thread won the race
        return expected;
    }
    return fd;
}

// Forgets the connected socket `fd` (its peer went: a new board socket in
// the same place is connected afresh).
void trace_socket_drop(int fd) {
    int expected = fd;
    if (s_trace_fd.compare_exchange_strong(expected, -1))
        close(fd);
}

int trace_send(const char* text, size_t len) {
    if (!vb_active())
        return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = trace_socket();
        if (fd < 0)
            return -1;
        ssize_t n;
        do {
            n = send(fd, text, len, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n >= 0)
            return 0;
        if (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET)
            return -1;
        trace_socket_drop(fd);
    }
    return -1;
}

// Sends all of `len` bytes, retrying after signals.
int send_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int recv_all(int fd, void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ECONNRESET;
        if (n <= 0)
            return -1;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

// ---- the board folder ---------------------------------------------------

void vb_set_dir(const char* dir) {
    std::call_once(s_clock_once, [] {}); // from now on the test decides the clock
    std::string clock_path;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_dir = dir;
        clock_path = s_dir + "/clock";
    }
    s_override = 1;
    vb_clock_close(s_clock.exchange(vb_clock_open(clock_path.c_str())));
    const int trace = s_trace_fd.exchange(-1); // connected to the old folder's socket
    if (trace >= 0)
        close(trace);
}

std::string vb_path(const char* name) {
    std::lock_guard<std::mutex> hold(s_lock);
    return s_dir + "/" + name;
}

int vb_active(void) { return s_override.load() || marked_board_process() ? 1 : 0; }

// ---- the clock ----------------------------------------------------------

const BoardClock* vb_clock_open(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(BoardClock)))
        map = mmap(nullptr, sizeof(BoardClock), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    const BoardClock* c = static_cast<const BoardClock*>(map);
    if (__atomic_load_n(&c->magic, __ATOMIC_ACQUIRE) != VB_CLOCK_MAGIC) {
        munmap(map, sizeof(BoardClock));
        return nullptr;
    }
    return c;
}

void vb_clock_close(const BoardClock* c) {
    if (c != nullptr)
        munmap(const_cast<BoardClock*>(c), sizeof(BoardClock));
}

namespace {

// Copies an 8-byte field of the clock as two 32-bit words. The sequence
// counter makes the copy consistent, so the words need not be read as one:
// a 32-bit ARM has no 8-byte atomic load, and its library emulates one with
// a compare-and-swap, which faults on this read-only mapping. Each word is
// an acquire load, so the second look at the counter cannot come before
// it (a standalone fence would do the same, but ThreadSanitizer cannot
// follow one).
template <class T>
T clock_field(const T* field) {
    static_assert(sizeof(T) == 8, "the clock's fields are 8 bytes");
    const uint32_t* w = reinterpret_cast<const uint32_t*>(field);
    uint32_t words[2] = {__atomic_load_n(&w[0], __ATOMIC_ACQUIRE), __atomic_load_n(&w[1], __ATOMIC_ACQUIRE)};
    T value;
    memcpy(&value, words, sizeof value);
    return value;
}

} // namespace

void vb_clock_read(const BoardClock* c, VbClockState* out) {
    for (;;) {
        uint32_t before = __atomic_load_n(&c->seq, __ATOMIC_ACQUIRE);
        if (before & 1u) {
            sched_yield();
            continue;
        }
        double speed = clock_field(&c->speed);
        double rate = clock_field(&c->rate);
        int64_t mono = clock_field(&c->mono_base_ns);
        int64_t wall = clock_field(&c->wall_base_ms);
        int64_t base = clock_field(&c->board_base_ns);
        int64_t limit = clock_field(&c->limit_ns);
        uint32_t flags = __atomic_load_n(&c->flags, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&c->seq, __ATOMIC_RELAXED) != before)
            continue;
        out->speed = speed > 0 ? speed : 1.0; // also rejects NaN
        out->rate = rate >= 0 ? rate : 1.0;
        out->mono_base_ns = mono;
        out->wall_base_ms = wall;
        out->board_base_ns = base;
        out->limit_ns = limit;
        out->flags = flags;
        return;
    }
}

const BoardClock* vb_clock(void) {
    clock_open_once();
    return s_clock.load();
}

void vb_clock_now(VbClockState* out) {
    const BoardClock* c = vb_clock();
    if (c != nullptr) {
        vb_clock_read(c, out);
        return;
    }
    // Outside a board: the host's clocks, read only. Wall base such that
    // wall = host real time now.
    int64_t mono = vb_host_mono_ns();
    int64_t real = vb_host_real_ns();
    out->speed = 1.0;
    out->rate = 1.0;
    out->mono_base_ns = 0;
    out->board_base_ns = 0;
    out->limit_ns = INT64_MAX;
    out->flags = 0;
    out->wall_base_ms = (real - mono) / kNsPerMs;
}

int64_t vb_host_mono_ns(void) { return clock_ns(CLOCK_MONOTONIC); }
int64_t vb_host_real_ns(void) { return clock_ns(CLOCK_REALTIME); }

int64_t vb_board_ns(const VbClockState& s, int64_t mono_ns) {
    int64_t ns = s.board_base_ns + static_cast<int64_t>(static_cast<double>(mono_ns - s.mono_base_ns) * s.rate);
    return ns < s.limit_ns ? ns : s.limit_ns;
}

int64_t vb_board_now_ns(void) {
    VbClockState s;
    vb_clock_now(&s);
    return vb_board_ns(s, vb_host_mono_ns());
}

int64_t vb_wall_ns(const VbClockState& s, int64_t mono_ns) {
    return s.wall_base_ms * kNsPerMs + vb_board_ns(s, mono_ns);
}

int64_t vb_real_deadline_ns(int64_t board_deadline_ns, int64_t board_now_ns, int64_t real_now_ns, double speed) {
    int64_t left = board_deadline_ns - board_now_ns;
    if (left <= 0)
        return real_now_ns;
    return real_now_ns + vb_real_duration_ns(left, speed);
}

int64_t vb_real_duration_ns(int64_t board_ns, double speed) {
    if (board_ns <= 0)
        return 0;
    int64_t real = static_cast<int64_t>(static_cast<double>(board_ns) / (speed > 0 ? speed : 1.0));
    return real > 0 ? real : 1;
}

struct timespec vb_timespec(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += kNsPerSec;
        ts.tv_sec -= 1;
    }
    return ts;
}

int64_t vb_ns(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec; }

// ---- device requests ------------------------------------------------------

int vb_connect(void) {
    if (!vb_active()) {
        errno = ENODEV;
        return -1;
    }
    sockaddr_un addr;
    if (!fill_unix_addr(addr, vb_path("dev.sock")))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct timeval tv = {kRequestTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int vb_request_fd(int fd, const BoardRequest* rq, BoardReply* rp) {
    BoardReply scratch;
    if (rp == nullptr)
        rp = &scratch;
    if (fd < 0 || send_all(fd, rq, sizeof *rq) < 0 || recv_all(fd, rp, sizeof *rp) < 0)
        return -1;
    return 0;
}

int vb_request(const BoardRequest* rq, BoardReply* rp) {
    int fd = vb_connect();
    if (fd < 0)
        return -1;
    int r = vb_request_fd(fd, rq, rp);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

// ---- trace ------------------------------------------------------------------

int vb_trace(const char* fields) { return trace_send(fields, strlen(fields)); }

// Formatted on the stack: entries are short, and the platform traces
// several a second (GPIO writes).
int vb_tracef(const char* fmt, ...) {
    if (!vb_active())
        return -1;
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int len = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    int r = -1;
    if (len >= 0 && static_cast<size_t>(len) < sizeof small) {
        r = trace_send(small, static_cast<size_t>(len));
    } else if (len >= 0) {
        std::vector<char> text(static_cast<size_t>(len) + 1);
        vsnprintf(text.data(), text.size(), fmt, again);
        r = trace_send(text.data(), static_cast<size_t>(len));
    }
    va_end(again);
    return r;
}

void vb_json_str(char* out, unsigned size, const char* text) {
    if (out == nullptr || size == 0)
        return;
    if (size < 3) { // no room for the quotes
        out[0] = '\0';
        return;
    }
    unsigned o = 0;
    out[o++] = '"';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char esc[8];
        unsigned n;
        switch (*p) {
        case '"': n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\\"")); break;
        case '\\': n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\\\")); break;
        case '\n': n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\n")); break;
        case '\r': n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\r")); break;
        case '\t': n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\t")); break;
        default:
            if (*p < 0x20 || *p == 0x7f)
                n = static_cast<unsigned>(snprintf(esc, sizeof esc, "\\u%04x", *p));
            else {
                esc[0] = static_cast<char>(*p);
                n = 1;
            }
        }
        if (o + n + 2 > size) // keep room for the closing quote and the end
            break;
        memcpy(out + o, esc, n);
        o += n;
    }
    out[o++] = '"';
    out[o] = '\0';
}

// ---- the sandbox check ------------------------------------------------------

int vb_check_board(const char* clock_path, const char* uid_map_path, std::string& why) {
    const BoardClock* c = vb_clock_open(clock_path);
    if (c == nullptr) {
        why = std::string("no board clock at ") + clock_path;
        return -1;
    }
    vb_clock_close(c);
    FILE* f = fopen(uid_map_path, "re");
    if (f == nullptr) {
        why = std::string("cannot read ") + uid_map_path;
        return -1;
    }
    unsigned long inside = 0, outside = 0, count = 0;
    int fields = fscanf(f, "%lu %lu %lu", &inside, &outside, &count);
    fclose(f);
    if (fields != 3) {
        why = std::string("cannot read ") + uid_map_path;
        return -1;
    }
    if (inside == 0 && outside == 0 && count == 4294967295ul) {
        why = "running in the host's user namespace";
        return -1;
    }
    return 0;
}
