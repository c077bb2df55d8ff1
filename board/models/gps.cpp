// The board's GPS receiver. A pty stands for the serial line: the board
// holds the master, the slave is bound at "/dev/ttyS1" in the sandbox. The
// receiver sends one second of NMEA lines per second of board time while
// the unit has power, answers UBX configuration frames (class CFG) with
// ACK-ACK, and can be silent, without a fix, at a fix, or replay a capture.
//
// Its UTC is the host's time when the run started (or the time `gps utc`
// gave) plus the board time since: a receiver's own clock, independent of
// the unit's clock, which the unit sets (in local time) from this very
// receiver.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "board/model.h"
#include "board/models/gps_receiver.h"

namespace vb {
namespace {

constexpr int64_t kSecondMs = 1000;
// A board pass late by more than this restarts the pace instead of sending
// the missed seconds at once.
constexpr int64_t kMaxLateMs = 5000;
constexpr size_t kMaxCaptureBytes = 64u << 20;
constexpr double kMaxSpeedKmh = 2000;
// 9600 baud, 8N1: 960 bytes a second. The lines of a second leave the
// receiver one after the other, as fast as the line takes them, so the
// silence between two seconds is what is left of the second.
constexpr double kLineBytesPerMs = 0.96;
// Lines waiting for the line at most (a replayed capture may hold more
// than a second can carry); the oldest are lost beyond.
constexpr size_t kMaxQueuedLines = 256;

struct State {
    GpsMode mode = GpsMode::Fix;
    double lat = kGpsDefaultLat, lon = kGpsDefaultLon, kmh = 0;
    bool ack = true;
    std::vector<std::vector<std::string>> capture;
    size_t capture_next = 0;
    int master = -1;
    int slave = -1; // held so that the master never sees a hang-up
    std::string slave_path;
    UbxReader ubx;
    std::deque<std::pair<double, std::string>> out; // lines by the board time they are through
    double line_free_ms = 0;                         // when the line takes the next byte
    int64_t next_ms = -1;
    bool utc_known = false;
    int64_t utc_base_ms = 0;
};
State s;

int64_t utc_s() {
    if (!s.utc_known) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        s.utc_base_ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 - now_ms();
        s.utc_known = true;
    }
    return (s.utc_base_ms + now_ms()) / 1000;
}

// The serial line as the receiver's UART leaves it at power-on: raw bytes,
// nothing echoed.
void line_reset() {
    struct termios t;
    if (tcgetattr(s.slave, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(s.slave, TCSANOW, &t);
    }
    tcflush(s.slave, TCIOFLUSH);
}

// A full line drops what it cannot take, as a UART would. (The pty hands
// the bytes over a moment later: both sides are settle descriptors, so
// that held board time does not go on before they are over.)
void line_write(const void* data, size_t size) {
    ssize_t n = write(s.master, data, size);
    (void)n;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void on_frame(const UbxFrame& f) {
    const char* event = "ubx";
    if (f.cls == 0x06) {
        bool answer = s.ack && s.mode != GpsMode::Off && powered();
        event = answer ? "ack" : "noack";
        if (answer) {
            std::vector<uint8_t> a = ubx_ack(f.cls, f.id);
            line_write(a.data(), a.size());
        }
    }
    trace("gps", "\"event\":\"" + std::string(event) + "\",\"class\":" + std::to_string(f.cls) +
                     ",\"id\":" + std::to_string(f.id) + ",\"frame\":\"" + hex(f.bytes) + "\"");
}

void on_readable() {
    uint8_t buf[512];
    for (;;) {
        ssize_t n = read(s.master, buf, sizeof buf);
        if (n <= 0)
            return;
        std::vector<UbxFrame> frames;
        s.ubx.feed(buf, static_cast<size_t>(n), frames);
        for (const UbxFrame& f : frames)
            on_frame(f);
    }
}

int open_line() {
    if (s.master >= 0)
        return 0;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (m < 0 || grantpt(m) < 0 || unlockpt(m) < 0 || ptsname_r(m, name, sizeof name) != 0) {
        error(std::string("gps: cannot create the serial line (pty): ") + strerror(errno));
        if (m >= 0)
            close(m);
        return -1;
    }
    int sl = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (sl < 0) {
        error(std::string("gps: cannot open ") + name + ": " + strerror(errno));
        close(m);
        return -1;
    }
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    s.master = m;
    s.slave = sl;
    s.slave_path = name;
    line_reset();
    watch_fd(s.master, on_readable);
    settle_fd(s.master, true);
    settle_fd(s.slave, false);
    return 0;
}

// Queues the lines of one second behind what the line still carries.
void send_lines(const std::vector<std::string>& lines) {
    double t = std::max(static_cast<double>(now_ms()), s.line_free_ms);
    for (const std::string& l : lines) {
        t += static_cast<double>(l.size()) / kLineBytesPerMs;
        s.out.emplace_back(t, l);
    }
    s.line_free_ms = t;
    while (s.out.size() > kMaxQueuedLines)
        s.out.pop_front();
}

// Writes the lines that are through by now. Nobody may be reading (no GPS
// program yet): what the pty cannot take is lost, as on a UART.
void drain_lines(int64_t now) {
    while (!s.out.empty() && s.out.front().first <= static_cast<double>(now)) {
        const std::string& l = s.out.front().second;
        line_write(l.data(), l.size());
        s.out.pop_front();
    }
}

void send_second() {
    switch (s.mode) {
    case GpsMode::Off:
        return;
    case GpsMode::NoFix:
    case GpsMode::Fix:
        send_lines(gps_second(s.mode == GpsMode::Fix, utc_s(), s.lat, s.lon, s.kmh));
        return;
    case GpsMode::File:
        if (s.capture_next < s.capture.size())
            send_lines(s.capture[s.capture_next++]);
        if (s.capture_next >= s.capture.size()) {
            s.mode = GpsMode::Off;
            trace("gps", "\"event\":\"file-end\",\"seconds\":" + std::to_string(s.capture.size()));
        }
        return;
    }
}

bool parse_double(const std::string& text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Reads a capture (checking: without keeping it).
int load_capture(const std::string& path, std::string& err) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        err = "gps file: cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kMaxCaptureBytes)
        text.append(chunk, n);
    fclose(f);
    if (text.size() > kMaxCaptureBytes) {
        err = "gps file: " + path + " is larger than 64 MB";
        return -1;
    }
    std::vector<std::vector<std::string>> seconds = gps_capture_seconds(text);
    if (seconds.empty()) {
        err = "gps file: " + path + " is empty";
        return -1;
    }
    if (checking())
        return 0;
    s.capture = std::move(seconds);
    s.capture_next = 0;
    return 0;
}

int gps_action(const Words& w, std::string& err) {
    if (w.empty() || w[0] != "gps")
        return 0;
    const std::string how = w.size() >= 2 ? w[1] : "";
    if ((how == "off" || how == "nofix" || how == "ack" || how == "noack") && w.size() == 2) {
        if (checking())
            return 1;
        if (how == "off")
            s.mode = GpsMode::Off;
        else if (how == "nofix")
            s.mode = GpsMode::NoFix;
        else
            s.ack = how == "ack";
        return 1;
    }
    if (how == "fix" && (w.size() == 2 || w.size() == 4 || w.size() == 5)) {
        double lat = kGpsDefaultLat, lon = kGpsDefaultLon, kmh = 0;
        if (w.size() >= 4 && (!parse_double(w[2], -90, 90, &lat) || !parse_double(w[3], -180, 180, &lon))) {
            err = "gps fix LAT LON [SPEED_KMH]: LAT -90 to 90, LON -180 to 180 (degrees)";
            return -1;
        }
        if (w.size() == 5 && !parse_double(w[4], 0, kMaxSpeedKmh, &kmh)) {
            err = "gps fix: SPEED_KMH 0 to 2000";
            return -1;
        }
        if (checking())
            return 1;
        s.mode = GpsMode::Fix;
        s.lat = lat;
        s.lon = lon;
        s.kmh = kmh;
        return 1;
    }
    if (how == "utc" && w.size() == 3) {
        int64_t seconds;
        if (!parse_iso_time(w[2], &seconds)) {
            err = "gps utc YYYY-MM-DDThh:mm:ss";
            return -1;
        }
        s.utc_base_ms = seconds * kSecondMs - now_ms();
        s.utc_known = true;
        return 1;
    }
    if (how == "file" && w.size() == 3) {
        if (load_capture(w[2], err) < 0)
            return -1;
        if (checking())
            return 1;
        s.mode = GpsMode::File;
        return 1;
    }
    err = "gps off | nofix | fix [LAT LON [SPEED_KMH]] | utc TIME | file PATH | noack | ack";
    return -1;
}

void gps_sandbox_args(std::vector<std::string>& args) {
    if (open_line() < 0)
        return;
    args.push_back("--dev-bind");
    args.push_back(s.slave_path);
    args.push_back("/dev/ttyS1");
}

// A new boot: the UART starts raw and empty, the first second comes one
// second after power-on.
void gps_power_on() {
    if (open_line() < 0)
        return;
    line_reset();
    s.ubx = UbxReader();
    s.out.clear();
    s.line_free_ms = 0;
    s.next_ms = now_ms() + kSecondMs;
}

void gps_tick() {
    if (!powered() || s.master < 0 || s.next_ms < 0)
        return;
    int64_t now = now_ms();
    if (now >= s.next_ms) {
        s.next_ms = now - s.next_ms > kMaxLateMs ? now + kSecondMs : s.next_ms + kSecondMs;
        send_second();
    }
    drain_lines(now);
}

int64_t gps_due() {
    if (!powered() || s.master < 0 || s.next_ms < 0)
        return -1;
    int64_t next = s.next_ms;
    if (!s.out.empty())
        next = std::min(next, static_cast<int64_t>(std::ceil(s.out.front().first)));
    return next;
}

void gps_status(std::vector<std::string>& items) {
    char text[96];
    switch (s.mode) {
    case GpsMode::Off: items.push_back("gps off"); break;
    case GpsMode::NoFix: items.push_back("gps nofix"); break;
    case GpsMode::Fix:
        snprintf(text, sizeof text, "gps fix %.4f %.4f %g", s.lat, s.lon, s.kmh);
        items.push_back(text);
        break;
    case GpsMode::File:
        snprintf(text, sizeof text, "gps file (second %zu of %zu)", s.capture_next, s.capture.size());
        items.push_back(text);
        break;
    }
    if (!s.ack)
        items.push_back("gps noack");
}

const Model kGps = {
    "gps",
    "gps off | nofix                      receiver silent / sending without a fix\n"
    "gps fix [LAT LON [SPEED_KMH]]        sending a fix (default 37.5665 126.9780, standing)\n"
    "gps utc YYYY-MM-DDThh:mm:ss          the receiver's clock (UTC) reads this time now\n"
    "gps file PATH                        replay an NMEA capture, one RMC second per second, then silent\n"
    "gps noack | ack                      stop / resume acknowledging UBX configuration frames",
    gps_action,
    gps_sandbox_args,
    gps_power_on,
    nullptr,
    nullptr,
    gps_tick,
    gps_due,
    gps_status,
};
VB_MODEL(kGps);

} // namespace
} // namespace vb
