// The live view: what happens on the board, as it happens, one line each,
// with the lamps drawn as coloured dots. On when interactive (or --live).
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "board/core.h"
#include "board/jsonl.h"

namespace vb {
namespace {

// The lamps' lines: lamp 1 and lamp 2 by channel A, B, C; the GPS lamp;
// the five lights of the security bar.
constexpr std::array<int, 3> kLamp1 = {46, 45, 44};
constexpr std::array<int, 3> kLamp2 = {35, 36, 34};
constexpr int kGpsLamp = 47;
constexpr int kAliveStrobe = 0; // pulses all the time: trace only
constexpr std::array<int, 5> kBar = {29, 30, 31, 32, 33};
// Lamp lines change in bursts (both lamps, several channels): one picture
// per burst, at most this often in real time.
constexpr int64_t kLampRedrawNs = 50 * 1000 * 1000;

std::array<int, 104> s_level{};
bool s_lamps_dirty = false;
int64_t s_last_draw_ns = 0;
bool s_prompt_shown = false;

bool color() {
    static const int tty = isatty(1);
    return tty != 0;
}

bool lamp_line(int line) {
    for (int l : kLamp1)
        if (l == line)
            return true;
    for (int l : kLamp2)
        if (l == line)
            return true;
    for (int l : kBar)
        if (l == line)
            return true;
    return line == kGpsLamp;
}

// Channel A red, B green, C blue: the real colours depend on the lamp.
std::string dot(bool on, const char* ansi, char letter) {
    if (!color())
        return std::string(1, on ? letter : '.');
    return on ? std::string("\033[") + ansi + "m\u25CF\033[0m" : std::string("\033[2m\u25CB\033[0m");
}

std::string lamp(const std::array<int, 3>& lines) {
    return dot(s_level[lines[0]], "1;31", 'A') + dot(s_level[lines[1]], "1;32", 'B') + dot(s_level[lines[2]], "1;34", 'C');
}

std::string lamps_picture() {
    std::string bar;
    for (int l : kBar)
        bar += dot(s_level[l], "1;33", '#');
    return "lamp 1 " + lamp(kLamp1) + "  lamp 2 " + lamp(kLamp2) + "  gps " + dot(s_level[kGpsLamp], "1;36", 'G') +
           "  security " + bar;
}

int64_t mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string field(const std::string& object, const char* key) {
    std::string v;
    json_field(object, key, v);
    return v;
}

} // namespace

void live(const std::string& line) {
    if (!options().live)
        return;
    int64_t t = now_ms();
    if (s_prompt_shown)
        fputs("\r\033[K", stdout);
    printf("[%6lld.%03lld] %s\n", static_cast<long long>(t / 1000), static_cast<long long>(t % 1000), line.c_str());
    if (s_prompt_shown)
        fputs("vboard> ", stdout);
    fflush(stdout);
}

void live_prompt() {
    fputs("vboard> ", stdout);
    fflush(stdout);
    s_prompt_shown = true;
}

void live_entry(const std::string& kind, const std::string& fields) {
    if (!options().live)
        return;
    std::string o = "{" + fields + "}";
    if (kind == "gpio") {
        int line = atoi(field(o, "line").c_str());
        int value = atoi(field(o, "value").c_str()) != 0;
        if (line < 0 || line >= static_cast<int>(s_level.size()))
            return;
        bool changed = s_level[line] != value;
        s_level[line] = value;
        if (lamp_line(line))
            s_lamps_dirty = s_lamps_dirty || changed;
        else if (line != kAliveStrobe)
            live("gpio " + std::to_string(line) + " <- " + std::to_string(value));
    } else if (kind == "boot") {
        live("power on: boot " + field(o, "n"));
    } else if (kind == "power") {
        live("power: " + field(o, "event"));
    } else if (kind == "shell") {
        std::string cmd = field(o, "cmd");
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == ' '))
            cmd.pop_back();
        live("$ " + cmd);
    } else if (kind == "prompt") {
        std::string text = field(o, "text"); // the prompt's wording, from the aplay shim
        live("voice prompt " + field(o, "n") + " (set " + field(o, "set") + ")" + (text.empty() ? "" : ": " + text));
    } else if (kind == "mixer") {
        live("mixer " + field(o, "control") + " = " + field(o, "value"));
    } else if (kind == "action") {
        live("> " + field(o, "line"));
    } else if (kind == "proc") {
        std::string code = field(o, "code");
        live("process " + field(o, "name") + " " + field(o, "event") + (code.empty() ? "" : " (" + code + ")"));
    } else if (kind == "clock") {
        std::string set = field(o, "set");
        live(set.empty() ? "RTC set to " + field(o, "rtc") : "clock set to " + set);
    } else if (kind == "osd") {
        live("snapshot " + field(o, "png"));
    } else if (kind == "alarm") {
        live("alarm " + field(o, "event"));
    } else if (kind == "error") {
        live(color() ? "\033[1;31merror: " + field(o, "msg") + "\033[0m" : "error: " + field(o, "msg"));
    }
}

void live_tick() {
    if (!s_lamps_dirty || !options().live)
        return;
    int64_t now = mono_ns();
    if (now - s_last_draw_ns < kLampRedrawNs)
        return;
    s_last_draw_ns = now;
    s_lamps_dirty = false;
    live(lamps_picture());
}

} // namespace vb
