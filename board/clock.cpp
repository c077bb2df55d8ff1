// The board's clocks. The system clock of the running unit lives in
// DIR/run/clock (BoardClock, mapped by every board process); the unit's
// battery-backed RTC keeps running while the unit is off and between runs
// (DIR/rtc holds its reading and the host time of that reading). At power
// on the system clock starts from the RTC, as the unit's init does with
// "hwclock -s". The host's clock is only ever read.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "board/core.h"

namespace vb {
namespace {

BoardClock* s_clock = nullptr;
int64_t s_wall_base_ms = 0; // system clock = base + board ms
int64_t s_rtc_base_ms = 0;  // RTC = base + board ms

int64_t host_real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string rtc_path() { return root_dir() + "/rtc"; }

void publish_wall_base() {
    if (s_clock == nullptr)
        return;
    __atomic_add_fetch(&s_clock->seq, 1, __ATOMIC_ACQ_REL); // odd: writing
    __atomic_store_n(&s_clock->wall_base_ms, s_wall_base_ms, __ATOMIC_RELAXED);
    __atomic_add_fetch(&s_clock->seq, 1, __ATOMIC_ACQ_REL);
}

} // namespace

int clock_file_open(const std::string& path) {
    void* map = map_new_file(path, sizeof(BoardClock));
    if (map == nullptr)
        return -1;
    s_clock = static_cast<BoardClock*>(map);
    *s_clock = clock_initial();
    s_clock->seq = 0;
    s_clock->wall_base_ms = s_wall_base_ms;
    __atomic_store_n(&s_clock->magic, VB_CLOCK_MAGIC, __ATOMIC_RELEASE);
    return 0;
}

void clock_publish(int64_t mono_ns, int64_t board_ns, double rate, int64_t limit_ns) {
    if (s_clock == nullptr)
        return;
    __atomic_add_fetch(&s_clock->seq, 1, __ATOMIC_ACQ_REL); // odd: writing
    __atomic_store_n(&s_clock->mono_base_ns, mono_ns, __ATOMIC_RELAXED);
    __atomic_store_n(&s_clock->board_base_ns, board_ns, __ATOMIC_RELAXED);
    __atomic_store(&s_clock->rate, &rate, __ATOMIC_RELAXED);
    __atomic_store_n(&s_clock->limit_ns, limit_ns, __ATOMIC_RELAXED);
    __atomic_add_fetch(&s_clock->seq, 1, __ATOMIC_ACQ_REL);
}

void rtc_load() {
    std::string text;
    long long rtc_ms = 0, host_ms = 0;
    // A new board's RTC holds the host's time in the unit's zone (UTC+9,
    // the local time the unit keeps), so that its receiver's first fix
    // finds the clock right, as a unit in use would.
    constexpr int64_t kUnitZoneMs = 9 * 3600 * 1000LL;
    int64_t now_rtc = host_real_ms() + kUnitZoneMs;
    if (read_file(rtc_path(), text, 256) == 0 && sscanf(text.c_str(), "%lld %lld", &rtc_ms, &host_ms) == 2)
        now_rtc = rtc_ms + (host_real_ms() - host_ms);
    s_rtc_base_ms = now_rtc - now_ms();
    s_wall_base_ms = s_rtc_base_ms;
    publish_wall_base();
}

void rtc_save() {
    char text[64];
    snprintf(text, sizeof text, "%lld %lld\n", static_cast<long long>(clock_rtc_ms()),
             static_cast<long long>(host_real_ms()));
    if (write_file(rtc_path(), text) < 0)
        error("cannot save the RTC in " + rtc_path() + ": " + strerror(errno));
}

void clock_power_on() {
    s_wall_base_ms = s_rtc_base_ms;
    publish_wall_base();
}

int64_t clock_system_ms() { return s_wall_base_ms + now_ms(); }
int64_t clock_rtc_ms() { return s_rtc_base_ms + now_ms(); }

bool parse_iso_time(const std::string& text, int64_t* seconds) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (end == nullptr || *end != '\0' || tm.tm_year < 70)
        return false;
    *seconds = static_cast<int64_t>(timegm(&tm));
    return true;
}

std::string clock_iso(int64_t wall_ms) {
    time_t secs = static_cast<time_t>(wall_ms / 1000);
    struct tm tm;
    gmtime_r(&secs, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

void clock_set_system(int64_t seconds) {
    s_wall_base_ms = seconds * 1000 - now_ms();
    publish_wall_base();
    trace("clock", "\"set\":" + json_str(clock_iso(seconds * 1000)));
}

void clock_rtc_from_system() {
    s_rtc_base_ms = s_wall_base_ms;
    rtc_save();
    trace("clock", "\"rtc\":" + json_str(clock_iso(clock_rtc_ms())));
}

void clock_system_from_rtc() {
    s_wall_base_ms = s_rtc_base_ms;
    publish_wall_base();
    trace("clock", "\"set\":" + json_str(clock_iso(clock_system_ms())));
}

void clock_set_rtc(int64_t seconds) {
    s_rtc_base_ms = seconds * 1000 - now_ms();
    rtc_save();
    trace("clock", "\"rtc\":" + json_str(clock_iso(seconds * 1000)));
}

} // namespace vb
