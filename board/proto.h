// proto.h - how the programs inside a board sandbox reach the board.
//
// Inside the sandbox the board's run folder (DIR/run on the host) is bound
// at "/board". It holds:
//   /board/clock      BoardClock, mapped read-only by every board process
//   /board/trace.sock datagram socket: one trace entry per datagram, the
//                     JSON fields after "t" without braces, e.g.
//                     "\"kind\":\"gpio\",\"line\":46,\"value\":0"
//                     (the board stamps "t" on arrival)
//   /board/dev.sock   stream socket: BoardRequest -> BoardReply, for the
//                     device models (MICOM, I2C boot loader, power, clock)
//   /board/gio/gio%d  GPIO line files
//   /board/mounts     the mount table kept by the mount shim
//   /board/osd        the display planes (OsdHeader + buffers)
//   /board/waits      BoardWaits, the board-time waits of its threads
//   /board/wake/<n>   FIFOs that wake them
#pragma once

#include <stddef.h>
#include <stdint.h>

#define VB_DIR "/board"
#define VB_CLOCK_PATH VB_DIR "/clock"
#define VB_TRACE_SOCK VB_DIR "/trace.sock"
#define VB_DEV_SOCK VB_DIR "/dev.sock"
#define VB_GIO_DIR VB_DIR "/gio"
#define VB_MOUNTS_PATH VB_DIR "/mounts"
#define VB_OSD_PATH VB_DIR "/osd"
#define VB_ENV_MARK "VBOARD_SANDBOX" // set to "1" in every board process

#define VB_CLOCK_MAGIC 0x56424332u // "VBC2"

// Board time runs in segments that the board writes:
//   board_ns = min(board_base_ns + (CLOCK_MONOTONIC ns - mono_base_ns) * rate,
//                  limit_ns)
// `rate` is board ns per host ns (the speed, or 1 while a board process
// runs: see docs/board.md, "Board time"); `limit_ns` is the next thing the
// board must do or a program waits for, so board time never runs past it
// before the board has moved it on. Board wall clock (ms since the epoch)
// = wall_base_ms + board ms. The board rewrites the fields under `seq`
// (bumped before and after, odd while writing).
struct BoardClock {
    uint32_t magic;
    uint32_t seq;
    double speed;  // the speed asked for (--speed); the rate while nothing runs
    int64_t mono_base_ns;
    int64_t wall_base_ms;
    int64_t board_base_ns;
    double rate;
    int64_t limit_ns;
    uint32_t flags; // VB_CLOCK_*
    uint32_t reserved;
};
// The board holds board time (--hold, --speed max): programs register their
// waits in /board/waits so that the board knows their deadlines.
#define VB_CLOCK_HELD 1u
// --speed max: board time jumps to the next deadline once every board
// process waits.
#define VB_CLOCK_MAX 2u

// The waits of the board's threads, /board/waits: a thread that waits
// for board time claims a slot (CAS of `tid` from 0), writes its deadline,
// then sets `state` to 1 for the time of the wait. The board wakes it at
// the deadline by writing a byte to the FIFO /board/wake/<slot>, which the
// thread polls with whatever it waits for.
#define VB_WAITS_PATH VB_DIR "/waits"
#define VB_WAKE_DIR VB_DIR "/wake"
#define VB_WAITS_MAGIC 0x56425731u // "VBW1"
#define VB_WAIT_SLOTS 128
struct BoardWait {
    int32_t tid;         // the owner's thread id in the board, 0 free
    int32_t pid;         // its process id in the board
    int32_t state;       // 1 while waiting
    uint32_t seq;        // bumped at every wait
    int64_t deadline_ns; // board ns
    int64_t reserved;
};
struct BoardWaits {
    uint32_t magic;
    uint32_t count;
    // 1 while the board waits for its programs to settle: a thread that
    // starts a wait then writes a byte to the FIFO /board/wake/board.
    int32_t watching;
    int32_t reserved;
    BoardWait slot[VB_WAIT_SLOTS];
};
// The board (a PC program) writes these records and the unit's programs,
// possibly built for the recorder's 32-bit ARM and run by an emulator, read
// them: the layout must not depend on the architecture.
static_assert(sizeof(BoardClock) == 64, "BoardClock is 64 bytes");
static_assert(offsetof(BoardClock, seq) == 4 && offsetof(BoardClock, speed) == 8, "BoardClock layout");
static_assert(offsetof(BoardClock, mono_base_ns) == 16 && offsetof(BoardClock, wall_base_ms) == 24, "BoardClock layout");
static_assert(offsetof(BoardClock, board_base_ns) == 32 && offsetof(BoardClock, rate) == 40, "BoardClock layout");
static_assert(offsetof(BoardClock, limit_ns) == 48 && offsetof(BoardClock, flags) == 56, "BoardClock layout");
static_assert(sizeof(BoardWait) == 32 && offsetof(BoardWait, seq) == 12 && offsetof(BoardWait, deadline_ns) == 16,
              "BoardWait layout");
static_assert(offsetof(BoardWaits, watching) == 8 && offsetof(BoardWaits, slot) == 16, "BoardWaits layout");

// Device requests. dev names: "micom", "i2c", "power", "clock", "cache".
//   micom: op = request number, arg[0] = value in;   reply ret, val[0] = value out
//   i2c:   op = 0 set slave (arg[0] addr), 1 smbus (arg[0] read_write,
//          arg[1] command, arg[2] size, arg[3] data); reply ret, val[0] data
//   power: op = VB_POWER_*; no reply data
//   clock: op = 0 set wall clock, arg[0..1] = seconds (low, high word)
enum { VB_POWER_HALT = 1, VB_POWER_REBOOT = 2, VB_POWER_OFF = 3, VB_POWER_RESET = 4, VB_POWER_KILLALL = 5 };
// power KILLALL: arg[0] = signal (0 = SIGTERM), to every board process
// except its init and the requester, as kill(-1, sig) on the recorder.
// clock, beyond op 0 (the system clock): the unit's battery-backed RTC,
// which keeps running while the unit is off and across runs.
//   VB_CLOCK_RTC_FROM_SYS: RTC := system clock (hwclock -w)
//   VB_CLOCK_SYS_FROM_RTC: system clock := RTC (hwclock -s)
//   VB_CLOCK_RTC_READ:     reply val[0..1] = RTC seconds (low, high word)
//   VB_CLOCK_RTC_SET:      RTC := arg[0..1] seconds (hwclock --set)
enum { VB_CLOCK_SET = 0, VB_CLOCK_RTC_FROM_SYS = 1, VB_CLOCK_SYS_FROM_RTC = 2, VB_CLOCK_RTC_READ = 3, VB_CLOCK_RTC_SET = 4 };

// cache: what the unit has made safe from a power cut (board/models/
// storage_cache.cpp); no reply data.
//   VB_CACHE_SYNC_ALL:   everything written to the media so far (sync)
//   VB_CACHE_SYNC_INODE: arg[0..1] = inode number (low, high word) of a file
//                        whose data, or a folder whose entries, were just
//                        flushed (fsync)
enum { VB_CACHE_SYNC_ALL = 1, VB_CACHE_SYNC_INODE = 2 };

struct BoardRequest {
    char dev[8];
    int32_t op;
    int32_t arg[4];
};
struct BoardReply {
    int32_t ret;
    int32_t val[3];
};
static_assert(sizeof(BoardRequest) == 28, "BoardRequest is 28 bytes");
static_assert(offsetof(BoardRequest, op) == 8 && offsetof(BoardRequest, arg) == 12, "BoardRequest layout");
static_assert(sizeof(BoardReply) == 16 && offsetof(BoardReply, val) == 4, "BoardReply layout");

// Display planes: header, then numBufs buffers of height * lineLength
// bytes, RGB565. `shown` is the index of the buffer being shown.
#define VB_OSD_MAGIC 0x4F534431u // "OSD1"
struct OsdHeader {
    uint32_t magic;
    int32_t width;
    int32_t height;
    int32_t lineLength;
    int32_t numBufs;
    volatile int32_t shown;
    int32_t reserved[2];
};
static_assert(sizeof(OsdHeader) == 32, "OsdHeader is 32 bytes");
static_assert(offsetof(OsdHeader, lineLength) == 12 && offsetof(OsdHeader, shown) == 20, "OsdHeader layout");

// Client side, linked into the platform layer, shims and stand-ins.
// All are no-ops returning -1 outside a board.
int vb_trace(const char* fields);                       // one entry
int vb_tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vb_request(const BoardRequest* rq, BoardReply* rp); // one round trip
// JSON string escaping for trace fields: writes a quoted string.
void vb_json_str(char* out, unsigned size, const char* text);
