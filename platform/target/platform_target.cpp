// The platform seam on the recorder: the kernel's own devices and calls.
// This build is for the unit only; nothing of it runs on a PC.
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace {
// Device that plat_micom_open opens read-write and close-on-exec; the descriptor then carries
// plat_micom_request ioctls.
constexpr const char* kMicomDevice = "/dev/msp430battery";
}

// Nothing to set up on the recorder, so the program name goes unused.
void plat_init(const char* program) {}

// Always 1 in this build.
int plat_in_board(void) { return 1; }

// ---- time ---------------------------------------------------------------

int64_t plat_mono_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds from the monotonic clock, with the nanosecond part truncated: tv_sec 5 and
    // tv_nsec 250999999 give 5000 + 250 = 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void plat_gettimeofday(struct timeval* tv) { gettimeofday(tv, nullptr); }

int plat_settime(time_t seconds) {
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
    int result;
    // The new time is passed as decimal seconds so that plat_may_act can decide; when it refuses,
    // its result comes back and the clock is left alone.
    if (!plat_may_act("plat_settime", "settime", text, &result))
        return result;
    // Microseconds are zero, so the clock lands on a whole second.
    struct timeval tv = {seconds, 0};
    return settimeofday(&tv, nullptr);
}

int plat_nanosleep(const struct timespec* req) { return nanosleep(req, nullptr); }

int plat_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* abstime) {
    return pthread_cond_timedwait(cond, mutex, abstime);
}

int plat_timer_create(unsigned first_ms, unsigned period_ms, int sig, timer_t* out) {
    // The first and period values are widened before scaling to ns, so 5000 ms becomes
    // 5,000,000,000 ns without 32-bit overflow; the timer runs on CLOCK_REALTIME.
    return plat_timer_start(CLOCK_REALTIME, sig, static_cast<int64_t>(first_ms) * 1000000,
                            static_cast<int64_t>(period_ms) * 1000000, out);
}

int plat_timer_delete(timer_t t) { return timer_delete(t); }

// ---- files --------------------------------------------------------------------

void plat_gio_written(int line, int value) {}

const char* plat_mounts_path(void) { return "/proc/mounts"; }

// ---- MICOM control device -------------------------------------------------------

int plat_micom_open(void) { return open(kMicomDevice, O_RDWR | O_CLOEXEC); }

// Only 0 or -1 comes back; anything the driver reports travels through `value`.
int plat_micom_request(int fd, unsigned request, int32_t* value) { return ioctl(fd, request, value) < 0 ? -1 : 0; }

int plat_micom_close(int fd) { return close(fd); }

// ---- I2C bus (i2c-dev) ----------------------------------------------------------

int plat_i2c_open(const char* path) { return open(path, O_RDWR | O_CLOEXEC); }

int plat_i2c_set_slave(int fd, int address) { return ioctl(fd, I2C_SLAVE, address) < 0 ? -1 : 0; }

int plat_i2c_smbus(int fd, int read_write, uint8_t command, int size, uint16_t* data) {
    union i2c_smbus_data buf;
    // Zeroed so that the union's bytes not set below are defined when the kernel reads it.
    memset(&buf, 0, sizeof buf);
    if (data != nullptr) {
        // Word transfers carry all 16 bits of *data; every other size carries only its low byte.
        if (size == I2C_SMBUS_WORD_DATA)
            buf.word = *data;
        else
            buf.byte = static_cast<uint8_t>(*data);
    }
    struct i2c_smbus_ioctl_data args;
    args.read_write = static_cast<uint8_t>(read_write);
    args.command = command;
    args.size = static_cast<uint32_t>(size);
    args.data = &buf;
    if (ioctl(fd, I2C_SMBUS, &args) < 0)
        return -1;
    // Only reads copy back, and a byte read is zero-extended into *data.
    if (read_write == I2C_SMBUS_READ && data != nullptr)
        *data = size == I2C_SMBUS_WORD_DATA ? buf.word : buf.byte;
    return 0;
}

int plat_i2c_close(int fd) { return close(fd); }

// ---- shell and power ----------------------------------------------------------------

int plat_system(const char* cmd) {
    int result;
    // A null command yields -1 without consulting plat_may_act; a refusal yields plat_may_act's
    // result.
    if (cmd == nullptr || !plat_may_act("plat_system", "sh", cmd, &result))
        return cmd == nullptr ? -1 : result;
    return system(cmd);
}

void plat_sync(void) { sync(); }

int plat_fsync(int fd) { return fsync(fd); }

int plat_reboot(void) {
    int result;
    if (!plat_may_act("plat_reboot", "reboot", "", &result))
        return result;
    return reboot(RB_AUTOBOOT);
}

int plat_kill_all(int sig) {
    char text[16];
    snprintf(text, sizeof text, "%d", sig);
    int result;
    if (!plat_may_act("plat_kill_all", "killall", text, &result))
        return result;
    // A pid of -1 sends the signal to every process the caller may signal, apart from itself.
    return kill(-1, sig);
}
