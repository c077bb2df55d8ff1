// board_client.h - the pieces of the board client that the platform layer,
// the board's own models and the tests share: the board folder, the board
// clock and its arithmetic, and device-request round trips.
//
// Board time (see board/proto.h): board ns = min(board_base_ns +
// (CLOCK_MONOTONIC ns - mono_base_ns) * rate, limit_ns); board wall clock =
// wall_base_ms + board time.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "board/proto.h"

// ---- the board folder ---------------------------------------------------
// Tests only: serve the board's files ("clock", "trace.sock", "dev.sock",
// "osd", "mounts") from `dir` instead of "/board", and use the board's
// services as if inside a board. Maps `dir`/clock when it is there. Call
// before anything else of the platform runs.
void vb_set_dir(const char* dir);
// Path of a file of the board folder, e.g. vb_path("osd").
std::string vb_path(const char* name);
// 1 when this process may use the board's services (it is marked as a
// board process, or a test pointed it at a folder).
int vb_active(void);

// ---- the clock ----------------------------------------------------------
// A consistent copy of the board clock's fields.
struct VbClockState {
    double speed; // the speed asked for
    int64_t mono_base_ns;
    int64_t wall_base_ms;
    int64_t board_base_ns;
    double rate;      // board ns per host ns now
    int64_t limit_ns; // board time reads at most this
    uint32_t flags;   // VB_CLOCK_HELD, VB_CLOCK_MAX
};

// Maps a BoardClock file read-only; null when it is missing, short or has
// the wrong magic. The mapping lives until vb_clock_close.
const BoardClock* vb_clock_open(const char* path);
void vb_clock_close(const BoardClock* c);
// Reads the fields under the sequence counter (retries while the board
// writes). A speed that is not positive reads as 1.
void vb_clock_read(const BoardClock* c, VbClockState* out);
// The clock of this process: the board's, or null outside a board (then
// the functions below use the host's clocks at speed 1).
const BoardClock* vb_clock(void);
// The current state of this process's clock (speed 1, base 0 and the
// host's wall clock outside a board).
void vb_clock_now(VbClockState* out);

int64_t vb_host_mono_ns(void);
int64_t vb_host_real_ns(void);
// Board time elapsed at host monotonic time `mono_ns`.
int64_t vb_board_ns(const VbClockState& s, int64_t mono_ns);
// Board wall clock in ns since the epoch at host monotonic time `mono_ns`.
int64_t vb_wall_ns(const VbClockState& s, int64_t mono_ns);
// Host CLOCK_REALTIME deadline (ns) matching the board wall-clock deadline
// `board_deadline_ns`, given both clocks read at the same moment. A
// deadline already past maps to `real_now_ns`.
int64_t vb_real_deadline_ns(int64_t board_deadline_ns, int64_t board_now_ns, int64_t real_now_ns, double speed);
// Real duration (ns) of a board duration at `speed`; at least 1 ns for a
// positive duration so that a timer is never disarmed by rounding.
int64_t vb_real_duration_ns(int64_t board_ns, double speed);

struct timespec vb_timespec(int64_t ns);
int64_t vb_ns(const struct timespec& ts);

// ---- waiting for board time ----------------------------------------------
// Waits until board time reaches `deadline_ns` (board ns) or one of `fds`
// is ready (nfds may be 0). Where the board holds board time, the wait is
// registered in /board/waits so that the board knows the deadline and wakes
// the thread at it. Returns the number of ready descriptors, 0 at the
// deadline, -1 with errno (EINTR: a signal came).
int vb_wait_until(int64_t deadline_ns, struct pollfd* fds, unsigned long nfds);
// The same around a condition wait: `deadline_ns` is board ns. Returns 0
// when woken (or spuriously), ETIMEDOUT at the deadline.
int vb_cond_wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadline_ns);
// Board ns now, as every board process reads it.
int64_t vb_board_now_ns(void);

// ---- timers on held board time ---------------------------------------------
// A timer that raises `sig` on this process when board time reaches now +
// `first_ns`, then every `period_ns` (0: once): a thread that waits for board
// time as the sleeps do. 0 and *out, or -1 (errno set).
int vb_held_timer_create(int64_t first_ns, int64_t period_ns, int sig, timer_t* out);
// Stops and frees a timer of vb_held_timer_create: 0; 1 when `t` is not one.
int vb_held_timer_delete(timer_t t);

// ---- device requests ------------------------------------------------------
// Connects to the board's request socket; a descriptor or -1.
int vb_connect(void);
// One request/reply round trip on a connection. 0 or -1 (errno set).
int vb_request_fd(int fd, const BoardRequest* rq, BoardReply* rp);

// ---- the sandbox check ------------------------------------------------------
// 0 when a process with this clock file and user-namespace map runs inside
// a board (the clock maps with the right magic and the map is not the
// initial namespace's identity map), else -1 with `why` filled.
int vb_check_board(const char* clock_path, const char* uid_map_path, std::string& why);
