// platform.h - the seam between the recorder's programs and the machine.
//
// Product code uses the recorder's paths and command texts literally. Only
// what no sandbox can provide goes through here: GPIO line files, the mount
// table, the MICOM control device, the I2C bus, the wall clock and every
// wait (so the virtual board can run faster than real time), power events,
// and the sandbox check. Two builds: DVR_PLATFORM_TARGET (the recorder) and
// DVR_PLATFORM_VBOARD (the PC, inside a board sandbox).
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

// Call first in every product program's main. On the virtual board it
// refuses to run outside a board sandbox: prints a clear message naming
// the program and exits with status 1 before touching anything.
void plat_init(const char* program);
// 1 inside a board sandbox (vboard build), 1 always on the target build.
int plat_in_board(void);

// ---- time ---------------------------------------------------------------
// Monotonic milliseconds of the unit (board time on the virtual board).
int64_t plat_mono_ms(void);
// Wall clock of the unit (the board clock on the virtual board).
void plat_gettimeofday(struct timeval* tv);
time_t plat_time(void);
// Sets the unit's wall clock (stime on the recorder, the board clock on the
// virtual board). Returns 0 or -1.
int plat_settime(time_t seconds);
// Sleeps for a duration of unit time; returns nanosleep's result (-1 when
// interrupted by a signal, not resumed).
int plat_nanosleep(const struct timespec* req);
int plat_sleep_ms(unsigned ms);
// Condition wait with an absolute deadline read from plat_gettimeofday
// (CLOCK_REALTIME of the unit). Returns pthread_cond_timedwait's result.
int plat_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime);
// poll(2) with the time-out in unit ms (board time on the virtual board;
// negative waits without end). Returns poll's result.
struct pollfd;
int plat_poll(struct pollfd* fds, unsigned long nfds, int timeout_ms);
// POSIX timer delivering `sig`, first expiry and period in unit ms
// (period 0 = one-shot). Returns 0 and fills *out, or -1.
int plat_timer_create(unsigned first_ms, unsigned period_ms, int sig, timer_t* out);
int plat_timer_delete(timer_t t);

// ---- files the board must provide differently ---------------------------
// Builds the GPIO line file name of `line` ("/proc/gio/gio%d" on the
// recorder). Returns snprintf's result.
int plat_gio_name(char* buf, size_t size, int line);
// Tests only: line files under `dir` instead of the unit's folder (null
// restores the default; either closes the kept descriptors). Implemented
// in platform/gio.cpp for both builds.
void plat_gio_set_dir(const char* dir);
// The line's file opened read-write once and kept for the process's life
// (written at offset 0 with pwrite): -1 with errno when it cannot be
// opened (tried again at the next call).
int plat_gio_kept_fd(int line);
// Called by the GPIO module after it wrote a level to an output line; on
// the virtual board this traces a `gpio` entry, on the recorder nothing.
void plat_gio_written(int line, int value);
// Path of the mount table ("/proc/mounts" on the recorder).
const char* plat_mounts_path(void);

// ---- MICOM control device ("/dev/msp430battery") -------------------------
// Open per operation; a negative result means the device cannot be opened.
int plat_micom_open(void);
// One control request with a pointer to a signed 32-bit integer, as the
// ioctl on the recorder. Returns the request's result (0 or -1).
int plat_micom_request(int fd, unsigned request, int32_t* value);
int plat_micom_close(int fd);

// ---- I2C bus to the MICOM boot loader ("/dev/i2c/1") ----------------------
int plat_i2c_open(const char* path);
int plat_i2c_set_slave(int fd, int address);
// One SMBus transfer with the i2c-dev request's arguments: read_write
// (1 = read, 0 = write), command (register), size (the i2c-dev size code:
// 2 byte data, 3 word data) and data (in/out: byte or word). 0 or -1.
int plat_i2c_smbus(int fd, int read_write, uint8_t command, int size, uint16_t* data);
int plat_i2c_close(int fd);

// ---- acting on the machine -------------------------------------------------
// The calls below act on the machine: they run a shell command or a
// program, signal a process, set the clock, reboot. In the vboard build
// they act only inside a board: a process outside one (a unit test, a
// program started by hand) gets -1, nothing is run, and the refusal is
// said on standard error. A test that reaches them installs a recorder,
// which receives each call instead (on both builds) and gives its result.
//
// What a recorder receives: `kind` "sh" (text: the command line), "exec"
// and "spawn" (the argument vector joined by blanks), "kill" ("<pid>
// <signal>"), "killall" ("<signal>"), "reboot" (""), "settime" ("<seconds>").
struct PlatRecorder {
    int (*take)(PlatRecorder* self, const char* kind, const char* text);
};
// Installs `recorder` (null: none); returns the one installed before.
PlatRecorder* plat_set_recorder(PlatRecorder* recorder);

// ---- shell ----------------------------------------------------------------
// Runs a command line through the shell, as system(3); on the virtual board
// the exact text is traced first (a `shell` entry). Every shell command of
// the product goes through here.
int plat_system(const char* cmd);
// Runs a program with an argument vector, without a shell (found on PATH
// as the shell would), and waits for it; returns the status in system(3)'s
// form, -1 when it cannot be started. For tool runs whose arguments hold a
// name read from outside (a device from the mount table). On the virtual
// board the argument vector is traced first (an `exec` entry with `argv`).
// Implemented in platform/spawn.cpp for both builds.
int plat_spawn(const char* const argv[]);
// Starts a program with an argument vector and does not wait for it, as
// fork and exec: the child's process id, or -1 when no process could be
// created (a program that cannot be executed ends at once with status
// 127). Not traced: the board sees the program start.
int plat_spawn_nowait(const char* const argv[]);
// Sends `sig` to one process of the unit (pid > 0; never a group or every
// process). kill(2)'s result.
int plat_kill(int pid, int sig);

// ---- power ----------------------------------------------------------------
// Everything written reaches the media (sync(2)). On the virtual board the
// board learns that nothing written so far may be lost at a power cut.
void plat_sync(void);
// One file's data, or one folder's entries, reach the medium (fsync(2));
// 0 or -1. On the virtual board the board learns what is now safe from a
// power cut (the file's contents, or the names in the folder).
int plat_fsync(int fd);
// Reboot at once (reboot(2) on the recorder; a power event on the board).
// Returns only if the request failed.
int plat_reboot(void);
// SIGTERM (or `sig`) to every process the caller may signal: kill(-1, sig)
// on the recorder, the board's processes only on the virtual board.
int plat_kill_all(int sig);
