// The input devices of the board: front keys, power key and accelerometer.
// Each device is a FIFO in DIR/run/dev/input bound at its recorder path in
// the sandbox. The board keeps every FIFO open for reading and writing, so
// it never blocks and readers never see an end of file; it also keeps the
// queue short as the kernel's event buffer does, so that a program that
// opens a device late does not get a long history.
#include "board/models/input.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "board/model.h"
#include "board/scenario_parse.h"
#include "platform/vboard/board_client.h"

namespace vb {

// ---- the pure parts -------------------------------------------------------

void input_encode(const InputEvent& ev, unsigned char out[kInputEventSize]) {
    int64_t sec = ev.wall_us / 1000000;
    int64_t usec = ev.wall_us % 1000000;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    const uint32_t words[2] = {static_cast<uint32_t>(sec), static_cast<uint32_t>(usec)};
    memcpy(out, words, 8);
    memcpy(out + 8, &ev.type, 2);
    memcpy(out + 10, &ev.code, 2);
    memcpy(out + 12, &ev.value, 4);
}

void input_packet(std::vector<unsigned char>& out, const std::vector<InputEvent>& events) {
    unsigned char raw[kInputEventSize];
    for (const InputEvent& ev : events) {
        input_encode(ev, raw);
        out.insert(out.end(), raw, raw + kInputEventSize);
    }
    if (events.empty())
        return;
    input_encode({events.back().wall_us, EV_SYN, SYN_REPORT, 0}, raw);
    out.insert(out.end(), raw, raw + kInputEventSize);
}

namespace {
constexpr std::array<InputKey, 6> kKeys = {{
    {"A", 0, KEY_A},
    {"B", 0, KEY_B},
    {"C", 0, KEY_C},
    {"D", 0, KEY_D},
    {"REC", 0, KEY_RECORD},
    {"POWER", 1, KEY_POWER},
}};
} // namespace

const InputKey* input_key(const std::string& name) {
    for (const InputKey& k : kKeys)
        if (name == k.name)
            return &k;
    return nullptr;
}

std::vector<int32_t> input_shake_x(int32_t peak, int64_t dur_ms) {
    size_t n = static_cast<size_t>(dur_ms / kShakePeriodMs);
    if (n < 2 * kShakeHold)
        n = 2 * kShakeHold; // the whole first swing
    std::vector<int32_t> levels = {peak - peak / 2, -(peak / 2)};
    while (levels.size() * kShakeHold < n)
        levels.push_back(levels[levels.size() - 2] * 6 / 10);
    std::vector<int32_t> xs(n);
    for (size_t i = 0; i < n; ++i)
        xs[i] = levels[i / kShakeHold];
    return xs;
}

// ---- the model ------------------------------------------------------------

namespace {

// The kernel's event buffer holds a few packets; older events are lost.
constexpr int kBacklogBytes = 128 * static_cast<int>(kInputEventSize);
constexpr int kMaxRate = 100;
constexpr int kDefaultRate = 10;
// Catch up at most this many background samples in one pass.
constexpr int kMaxCatchUp = 50;

struct KeyState {
    bool held = false;
    unsigned gen = 0; // changes at every press and release
    unsigned rep = 0; // changes whenever this key's auto-repeat must stop
};

struct State {
    std::array<int, kInputDevices> fds{{-1, -1, -1}};
    std::string fds_dir; // the run folder the FIFOs were opened in
    std::array<bool, kInputDevices> overflow_reported{};
    std::array<KeyState, kKeys.size()> keys{};
    const BoardClock* clock = nullptr;
    int rate = kDefaultRate;
    bool dead = false; // the accelerometer reads 0 0 0 whatever it feels
    double next_sample_ms = -1;
    int64_t quiet_until_ms = 0; // no background samples during a shake
    uint32_t noise = 1;
};
State s;

std::string fifo_path(int dev) { return run_dir() + "/dev/input/event" + std::to_string(dev); }

void open_devices() {
    if (s.fds_dir != run_dir()) { // only tests move the run folder
        for (int& fd : s.fds) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        s.fds_dir = run_dir();
    }
    mkdir((run_dir() + "/dev").c_str(), 0755);
    mkdir((run_dir() + "/dev/input").c_str(), 0755);
    for (int dev = 0; dev < kInputDevices; ++dev) {
        if (s.fds[dev] >= 0)
            continue;
        std::string path = fifo_path(dev);
        if (mkfifo(path.c_str(), 0644) < 0 && errno != EEXIST) {
            error("input: cannot create " + path + ": " + strerror(errno));
            continue;
        }
        s.fds[dev] = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (s.fds[dev] < 0)
            error("input: cannot open " + path + ": " + strerror(errno));
    }
}

void drain(int dev, int bytes) {
    unsigned char scratch[kBacklogBytes];
    while (bytes > 0) {
        ssize_t n = read(s.fds[dev], scratch, static_cast<size_t>(bytes) < sizeof scratch ? bytes : sizeof scratch);
        if (n <= 0)
            return;
        bytes -= static_cast<int>(n);
    }
}

int64_t wall_us() {
    if (s.clock == nullptr)
        s.clock = vb_clock_open((run_dir() + "/clock").c_str());
    if (s.clock == nullptr)
        return vb_host_real_ns() / 1000;
    VbClockState c;
    vb_clock_read(s.clock, &c);
    return vb_wall_ns(c, vb_host_mono_ns()) / 1000;
}

// Writes one packet while the unit has power, dropping the oldest queued
// events first when the queue is full.
void send(int dev, const std::vector<InputEvent>& events) {
    if (!powered() || s.fds[dev] < 0)
        return;
    std::vector<unsigned char> bytes;
    input_packet(bytes, events);
    int queued = 0;
    if (ioctl(s.fds[dev], FIONREAD, &queued) == 0 && queued + static_cast<int>(bytes.size()) > kBacklogBytes) {
        int excess = queued + static_cast<int>(bytes.size()) - kBacklogBytes;
        drain(dev, (excess + static_cast<int>(kInputEventSize) - 1) / static_cast<int>(kInputEventSize) *
                       static_cast<int>(kInputEventSize));
    }
    ssize_t n = write(s.fds[dev], bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size()) && !s.overflow_reported[dev]) {
        s.overflow_reported[dev] = true;
        error("input: event" + std::to_string(dev) + " lost events");
    }
}

void send_key(const InputKey& k, int32_t value) { send(k.device, {{wall_us(), EV_KEY, k.code, value}}); }

void send_axis(int32_t x, int32_t y, int32_t z) {
    int64_t t = wall_us();
    send(2, {{t, EV_ABS, ABS_X, x}, {t, EV_ABS, ABS_Y, y}, {t, EV_ABS, ABS_Z, z}});
}

// A sample of the accelerometer as it reports it: a dead sensor only
// empty readings.
void send_sensor(int32_t x, int32_t y, int32_t z) {
    if (s.dead)
        send_axis(0, 0, 0);
    else
        send_axis(x, y, z);
}

size_t key_index(const InputKey& k) { return static_cast<size_t>(&k - kKeys.data()); }

void repeat(const InputKey& k, unsigned rep, int64_t at_ms) {
    KeyState& ks = s.keys[key_index(k)];
    if (!ks.held || ks.rep != rep)
        return;
    send_key(k, 2);
    int64_t next = at_ms + kRepeatPeriodMs;
    at(next, [&k, rep, next] { repeat(k, rep, next); });
}

void press(const InputKey& k) {
    KeyState& ks = s.keys[key_index(k)];
    if (ks.held)
        return; // a kernel reports changes only
    ks.held = true;
    ++ks.gen;
    // As the kernel does, only the key pressed last on a device repeats:
    // a new press ends the repeat of any other key held there.
    for (const InputKey& other : kKeys)
        if (&other != &k && other.device == k.device) ++s.keys[key_index(other)].rep;
    unsigned rep = ++ks.rep;
    send_key(k, 1);
    int64_t first = now_ms() + kRepeatDelayMs;
    at(first, [&k, rep, first] { repeat(k, rep, first); });
}

void release(const InputKey& k) {
    KeyState& ks = s.keys[key_index(k)];
    if (!ks.held)
        return;
    ks.held = false;
    ++ks.gen;
    ++ks.rep;
    send_key(k, 0);
}

// An action's duration in the scenario syntax ("200ms", "1.5s"), or -1.
int64_t duration_ms(const std::string& text) {
    int64_t ms = -1;
    return parse_duration(text, ms) == 0 ? ms : -1;
}

// Presses now and releases after `dur` unless the key was released (and
// maybe pressed again) in between.
void press_for(const InputKey& k, int64_t dur) {
    press(k);
    unsigned gen = s.keys[key_index(k)].gen;
    at(now_ms() + dur, [&k, gen] {
        if (s.keys[key_index(k)].gen == gen)
            release(k);
    });
}

int action_key(const Words& w, std::string& err) {
    const InputKey* k = w.size() >= 3 ? input_key(w[1]) : nullptr;
    if (k == nullptr) {
        err = "key K press|release|tap [DUR]|hold DUR, K one of A B C D REC POWER";
        return -1;
    }
    const std::string& how = w[2];
    int64_t dur = how == "tap" ? kTapDefaultMs : -1;
    if (w.size() == 4)
        dur = duration_ms(w[3]);
    bool needs_dur = how == "tap" || how == "hold";
    if (w.size() > 4 || (w.size() == 4 && !needs_dur) || (needs_dur && dur < 0)) {
        err = "key " + w[1] + ": " + how + (needs_dur ? " needs a duration like 200ms or 2s" : " takes no duration");
        return -1;
    }
    if (how != "press" && how != "release" && !needs_dur) {
        err = "key " + w[1] + ": press, release, tap or hold";
        return -1;
    }
    if (checking())
        return 1;
    if (how == "press")
        press(*k);
    else if (how == "release")
        release(*k);
    else if (needs_dur)
        press_for(*k, dur);
    else {
        err = "key " + w[1] + ": press, release, tap or hold";
        return -1;
    }
    return 1;
}

bool parse_int(const std::string& text, long lo, long hi, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

int action_axis(const Words& w, std::string& err) {
    int32_t v[3];
    if (w.size() != 4 || !parse_int(w[1], -32768, 32767, &v[0]) || !parse_int(w[2], -32768, 32767, &v[1]) ||
        !parse_int(w[3], -32768, 32767, &v[2])) {
        err = "axis X Y Z, each -32768 to 32767";
        return -1;
    }
    if (checking())
        return 1;
    send_axis(v[0], v[1], v[2]);
    return 1;
}

int action_shake(const Words& w, std::string& err) {
    int32_t peak = 0;
    int64_t dur = w.size() == 3 ? duration_ms(w[2]) : kShakeDefaultMs;
    if (w.size() < 2 || w.size() > 3 || !parse_int(w[1], 1, 32767, &peak) || dur < 0 || dur > kShakeMaxMs) {
        err = "shake PEAK [DUR], PEAK 1 to 32767, DUR up to 10s";
        return -1;
    }
    if (checking())
        return 1;
    std::vector<int32_t> xs = input_shake_x(peak, dur);
    int64_t start = now_ms();
    for (size_t i = 0; i < xs.size(); ++i) {
        int32_t x = xs[i];
        at(start + static_cast<int64_t>(i) * kShakePeriodMs, [x] { send_sensor(x, 0, kRestZ); });
    }
    int64_t end = start + static_cast<int64_t>(xs.size()) * kShakePeriodMs;
    if (end > s.quiet_until_ms)
        s.quiet_until_ms = end;
    return 1;
}

int action_gsensor(const Words& w, std::string& err) {
    int32_t rate = 0;
    if (w.size() == 2 && (w[1] == "dead" || w[1] == "alive")) {
        if (!checking())
            s.dead = w[1] == "dead";
        return 1;
    }
    if (w.size() != 2 || !parse_int(w[1], 0, kMaxRate, &rate)) {
        err = "gsensor RATE (samples per second 0 to " + std::to_string(kMaxRate) + "), or gsensor dead|alive";
        return -1;
    }
    if (checking())
        return 1;
    s.rate = rate;
    s.next_sample_ms = -1;
    return 1;
}

int input_action(const Words& w, std::string& err) {
    if (w.empty())
        return 0;
    if (w[0] == "key")
        return action_key(w, err);
    if (w[0] == "axis")
        return action_axis(w, err);
    if (w[0] == "shake")
        return action_shake(w, err);
    if (w[0] == "gsensor")
        return action_gsensor(w, err);
    return 0;
}

void input_sandbox_args(std::vector<std::string>& args) {
    open_devices();
    for (int dev = 0; dev < kInputDevices; ++dev) {
        args.push_back("--bind");
        args.push_back(fifo_path(dev));
        args.push_back("/dev/input/event" + std::to_string(dev));
    }
}

// A new boot starts with empty event queues.
void input_power_on() {
    open_devices();
    for (int dev = 0; dev < kInputDevices; ++dev) {
        if (s.fds[dev] >= 0)
            drain(dev, 1 << 20);
        s.overflow_reported[dev] = false;
    }
    vb_clock_close(s.clock);
    s.clock = nullptr;
    s.noise = 1;
    s.next_sample_ms = -1;
    s.quiet_until_ms = 0;
}

// Keys held over a power cut are forgotten, and their repeats stop.
void input_power_off() {
    for (KeyState& ks : s.keys) {
        ks.held = false;
        ++ks.gen;
    }
}

int32_t noise() {
    // xorshift32: a fixed sequence per boot keeps runs reproducible.
    s.noise ^= s.noise << 13;
    s.noise ^= s.noise >> 17;
    s.noise ^= s.noise << 5;
    return static_cast<int32_t>(s.noise % (2 * kNoise + 1)) - kNoise;
}

void input_tick() {
    if (!powered() || s.rate <= 0)
        return;
    const int64_t now = now_ms();
    const double period = 1000.0 / s.rate;
    if (s.next_sample_ms < 0 || now - s.next_sample_ms > kMaxCatchUp * period)
        s.next_sample_ms = static_cast<double>(now);
    if (now < s.quiet_until_ms) {
        s.next_sample_ms = static_cast<double>(s.quiet_until_ms);
        return;
    }
    while (static_cast<double>(now) >= s.next_sample_ms) {
        send_sensor(noise(), noise(), kRestZ + noise());
        s.next_sample_ms += period;
    }
}

int64_t input_due() {
    if (!powered() || s.rate <= 0)
        return -1;
    if (s.next_sample_ms < 0)
        return now_ms();
    double next = s.next_sample_ms > static_cast<double>(s.quiet_until_ms) ? s.next_sample_ms
                                                                            : static_cast<double>(s.quiet_until_ms);
    return static_cast<int64_t>(std::ceil(next));
}

void input_status(std::vector<std::string>& items) {
    items.push_back("gsensor " + std::to_string(s.rate));
    for (const InputKey& k : kKeys)
        if (s.keys[key_index(k)].held)
            items.push_back("key " + std::string(k.name) + " held");
}

const Model kInput = {
    "input",
    "key K press|release|tap [DUR]|hold DUR   front keys A B C D REC, power key POWER (tap default 200ms)\n"
    "axis X Y Z                               one accelerometer sample\n"
    "shake PEAK [DUR]                         an impact: a decaying swing on x, peak-to-peak PEAK, over DUR (default 300ms)\n"
    "gsensor RATE                             background accelerometer samples per second (0 = silent)\n"
    "gsensor dead|alive                       the accelerometer reads only 0 0 0 / reads again",
    input_action,
    input_sandbox_args,
    input_power_on,
    input_power_off,
    nullptr,
    input_tick,
    input_due,
    input_status,
};
VB_MODEL(kInput);

} // namespace

} // namespace vb
