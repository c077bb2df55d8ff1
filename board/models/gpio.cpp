// GPIO lines: one file per line in DIR/run/gio ("/board/gio/gio%d" in the
// sandbox), holding '0' or '1' as its first byte. The board drives the
// input lines (supply, ignition, card switch, start-up selector, format
// request); the programs write the outputs, and the platform layer traces
// each write (`gpio` entries).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "board/core.h"

namespace vb {
namespace {

constexpr int kLines = 104;
constexpr int kDc = 4, kAcc = 6, kMenu = 102, kFormat = 103;

// Driven level of each input line; -1 for the outputs. The initial values
// are the power-on defaults: DC present, ignition on (low), card in (low),
// menu and format requests off.
std::array<int, kLines> s_driven = [] {
    std::array<int, kLines> d;
    d.fill(-1);
    d[kDc] = 1;
    d[kAcc] = 0;
    d[11] = 0;
    d[kMenu] = 0;
    d[kFormat] = 0;
    return d;
}();

std::string line_path(int line) { return run_dir() + "/gio/gio" + std::to_string(line); }

void write_level(int line, int level) {
    int fd = open(line_path(line).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    char c = level ? '1' : '0';
    if (fd < 0 || pwrite(fd, &c, 1, 0) != 1)
        error("gpio: cannot write " + line_path(line) + ": " + strerror(errno));
    if (fd >= 0)
        close(fd);
}

int on_off(const Words& w, std::string& err) {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) {
        err = "usage: " + w[0] + " on|off";
        return -1;
    }
    return w[1] == "on";
}

int gpio_action(const Words& w, std::string& err) {
    int line;
    bool active_low = false;
    if (w[0] == "dc")
        line = kDc;
    else if (w[0] == "acc") {
        line = kAcc;
        active_low = true;
    } else if (w[0] == "menu")
        line = kMenu;
    else if (w[0] == "format")
        line = kFormat;
    else
        return 0;
    int on = on_off(w, err);
    if (on < 0)
        return -1;
    if (checking())
        return 1;
    gpio_set(line, active_low ? !on : on);
    return 1;
}

// At power-on every output starts low; the inputs show their drive.
void gpio_power_on() {
    for (int line = 0; line < kLines; ++line)
        write_level(line, s_driven[line] < 0 ? 0 : s_driven[line]);
}

void gpio_status(std::vector<std::string>& items) {
    auto on = [](bool v) { return v ? std::string("on") : std::string("off"); };
    items.push_back("dc " + on(s_driven[kDc] == 1));
    items.push_back("acc " + on(s_driven[kAcc] == 0));
    items.push_back("menu " + on(s_driven[kMenu] == 1));
    items.push_back("format " + on(s_driven[kFormat] == 1));
}

const Model kGpio = {
    "gpio",
    "dc on|off                    external DC supply (GPIO 4, high = present)\n"
    "acc on|off                   ignition (GPIO 6, low = on)\n"
    "menu on|off                  start-up selector (GPIO 102)\n"
    "format on|off                format request (GPIO 103)\n",
    gpio_action,
    nullptr,
    gpio_power_on,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gpio_status,
};
VB_MODEL(kGpio);

} // namespace

int gpio_level(int line) {
    if (line < 0 || line >= kLines)
        return -1;
    int fd = open(line_path(line).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char c;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    return n == 1 ? c != '0' : -1;
}

void gpio_set(int line, int level) {
    if (line < 0 || line >= kLines)
        return;
    level = level ? 1 : 0;
    bool changed = s_driven[line] != level;
    s_driven[line] = level;
    write_level(line, level);
    if (changed)
        live("gpio " + std::to_string(line) + " -> " + std::to_string(level) + " (input)");
}

} // namespace vb
