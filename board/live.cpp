// The live view: what happens on the board, as it happens, one line each,
// with the lamps drawn as coloured dots. On when interactive (or --live).
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include <readline/readline.h>

#include "board/core.h"
#include "board/jsonl.h"
#include "board/lamp_cycle.h"
#include "board/lamps.h"
#include "board/model.h"

namespace vb {
namespace {

constexpr int kAliveStrobe = 0; // pulses all the time: trace only

// The lamps as the trace's `gpio` entries set them. The writes of one
// board millisecond (both lamps, several channels) make one picture,
// drawn once a later millisecond comes; a power event makes them dark.
std::array<int, 104> s_level{};
std::string s_drawn;         // the last picture drawn
bool s_lamps_pending = false; // lamp writes not drawn yet
int64_t s_lamps_t = 0;        // their board ms
LampCycle s_cycle;            // repeating pictures said once

// Lamp writes this close in board time make one picture: a pass of the
// unit's LED thread writes a dozen lines one after the other, which takes
// a few real milliseconds, and on a loaded machine the thread may be put
// aside in the middle, many board milliseconds at high speed. The unit
// writes its lamps at most every 250 ms, so a tenth of a second of board
// time still tells two passes apart.
int64_t group_ms() { return 100; }
// With nothing after them, the last writes are drawn this long after: the
// board itself may be put aside for a moment, and a picture drawn before
// the rest of its pass arrived would be torn. The next pass's writes draw
// the picture before them at once.
constexpr int64_t kLampsIdleMs = 200;

bool color() {
    static const int tty = isatty(1);
    return tty != 0;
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

std::string field(const std::string& object, const char* key) {
    std::string v;
    json_field(object, key, v);
    return v;
}

} // namespace

void live_line_at(int64_t t, const std::string& line) {
    if (!options().live)
        return;
    bool editing = prompt_editing();
    if (editing)
        rl_clear_visible_line(); // the prompt's line, drawn again below
    printf("[%6lld.%03lld] %s\n", static_cast<long long>(t / 1000), static_cast<long long>(t % 1000), line.c_str());
    fflush(stdout);
    if (editing)
        rl_forced_update_display();
}

void live(const std::string& line) { live_line_at(now_ms(), line); }

namespace {

void lamps_flush() {
    if (!s_lamps_pending)
        return;
    s_lamps_pending = false;
    std::string picture = lamps_picture();
    if (picture != s_drawn) {
        s_drawn = picture;
        for (const std::string& line : s_cycle.add(s_lamps_t, picture))
            live_line_at(s_lamps_t, line);
    }
}

// The unit lost its power: every output line is low.
void lamps_dark(int64_t t) {
    lamps_flush();
    s_level.fill(0);
    s_lamps_pending = true;
    s_lamps_t = t;
    lamps_flush();
}

} // namespace

std::string live_lamps() { return lamps_picture(); }

void live_entry(const std::string& kind, const std::string& fields, int64_t t) {
    std::string o = "{" + fields + "}";
    if (!options().live) { // the lamps only, for `status`
        if (kind == "gpio") {
            int line = atoi(field(o, "line").c_str());
            if (line >= 0 && line < static_cast<int>(s_level.size()))
                s_level[line] = atoi(field(o, "value").c_str()) != 0;
        } else if (kind == "power") {
            s_level.fill(0);
        }
        return;
    }
    if (kind == "gpio") {
        int line = atoi(field(o, "line").c_str());
        int value = atoi(field(o, "value").c_str()) != 0;
        if (line < 0 || line >= static_cast<int>(s_level.size()))
            return;
        if (lamp_line(line)) {
            if (s_lamps_pending && t - s_lamps_t > group_ms())
                lamps_flush();
            s_lamps_pending = true;
            s_lamps_t = t;
        }
        s_level[line] = value;
        if (!lamp_line(line) && line != kAliveStrobe)
            live("gpio " + std::to_string(line) + " <- " + std::to_string(value));
        return;
    }
    if (kind == "power") {
        live("power: " + field(o, "event"));
        lamps_dark(t);
        return;
    }
    lamps_flush();
    if (kind == "boot") {
        live("power on: boot " + field(o, "n"));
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
    } else if (kind == "osdattr") {
        live("OSD transparency " + field(o, "value"));
    } else if (kind == "alarm") {
        live("alarm " + field(o, "event"));
    } else if (kind == "exec") {
        live("run " + field(o, "argv"));
    } else if (kind == "player") {
        live("player ended: " + field(o, "file") + " (" + field(o, "code") + ")");
    } else if (kind == "error") {
        live(color() ? "\033[1;31merror: " + field(o, "msg") + "\033[0m" : "error: " + field(o, "msg"));
    }
}

void live_tick() {
    if (s_lamps_pending && now_ms() > s_lamps_t + kLampsIdleMs)
        lamps_flush();
    for (const std::string& line : s_cycle.idle(now_ms()))
        live(line);
}

int64_t live_due() {
    const int64_t lamps = s_lamps_pending ? s_lamps_t + kLampsIdleMs + 1 : -1;
    const int64_t cycle = options().live ? s_cycle.idle_due() : -1;
    if (lamps < 0 || cycle < 0)
        return lamps > cycle ? lamps : cycle;
    return lamps < cycle ? lamps : cycle;
}

} // namespace vb
