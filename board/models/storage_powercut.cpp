// Power cuts in the middle of the unit's own writes, for the tests that
// prove what a cut leaves behind. A program of the unit announces that its
// writes begin by creating "/board/saving"; a `powercut` series then cuts
// the power at a random moment of the writes that follow (every board
// process is killed on the spot, between any two of its system calls),
// powers the unit on again and repeats.
#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <random>

#include "board/model.h"

namespace vb {
namespace {

struct Series {
    int left = 0;       // cuts still to make
    int made = 0;
    int64_t max_ms = 0; // longest delay after the announcement
    bool armed = false; // a cut is scheduled
    std::mt19937 rng;
};
Series s_cuts;

std::string saving_flag() { return run_dir() + "/saving"; }

int controller_action(const Words& w, std::string& err) {
    if (w.size() != 2 || w[1].empty() || w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..") {
        err = "usage: controller NAME (a program of the build's bin folder)";
        return -1;
    }
    if (checking())
        return 1;
    install_opt("dvrctl", unit_program(w[1]));
    return 1;
}

int powercut_action(const Words& w, std::string& err) {
    long n = 0, max_ms = -1;
    unsigned long seed = 1;
    char* end = nullptr;
    if (w.size() >= 3) {
        n = strtol(w[1].c_str(), &end, 10);
        if (*end == '\0')
            max_ms = strtol(w[2].c_str(), &end, 10);
        if (*end == '\0' && w.size() == 4)
            seed = strtoul(w[3].c_str(), &end, 10);
    }
    if (w.size() < 3 || w.size() > 4 || *end != '\0' || n < 1 || n > 100000 || max_ms < 0 || max_ms > 3600000) {
        err = "usage: powercut N MAXMS [SEED]";
        return -1;
    }
    if (checking())
        return 1;
    s_cuts.left = static_cast<int>(n);
    s_cuts.made = 0;
    s_cuts.max_ms = max_ms;
    s_cuts.armed = false;
    s_cuts.rng.seed(static_cast<std::mt19937::result_type>(seed));
    return 1;
}

int action(const Words& w, std::string& err) {
    if (w[0] == "controller")
        return controller_action(w, err);
    if (w[0] == "powercut")
        return powercut_action(w, err);
    return 0;
}

void cut() {
    s_cuts.armed = false;
    if (!powered())
        return;
    s_cuts.left--;
    s_cuts.made++;
    trace("powercut", "\"n\":" + std::to_string(s_cuts.made) + ",\"left\":" + std::to_string(s_cuts.left));
    power_event("off");
    power_event("on");
}

void tick() {
    if (s_cuts.left <= 0 || s_cuts.armed || !powered())
        return;
    if (unlink(saving_flag().c_str()) < 0)
        return; // no announcement yet
    std::uniform_int_distribution<int64_t> delay(0, s_cuts.max_ms);
    s_cuts.armed = true;
    at(now_ms() + delay(s_cuts.rng), cut);
}

// The board's loop has no fixed poll: the announcement wakes it (the next
// pass then runs tick).
int s_notify = -1;

void drain_notify() {
    char buf[4096];
    while (read(s_notify, buf, sizeof buf) > 0) {
    }
}

void watch_announcements() {
    if (s_notify >= 0)
        return;
    s_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s_notify < 0 || inotify_add_watch(s_notify, run_dir().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        error(std::string("powercut: cannot watch ") + run_dir() + ": " + strerror(errno));
        return;
    }
    watch_fd(s_notify, drain_notify);
}

void on_power_on() {
    watch_announcements();
    if (unlink(saving_flag().c_str()) < 0 && errno != ENOENT)
        error("powercut: cannot remove " + saving_flag() + ": " + strerror(errno));
}

const Model kPowercut = {
    "powercut",
    "controller NAME              the unit's init starts /board/bin/NAME in place of dvrctl\n"
    "powercut N MAXMS [SEED]      N times: once the unit creates /board/saving, cut the power\n"
    "                             0..MAXMS board ms later, then power on again\n",
    action,
    nullptr,
    on_power_on,
    nullptr,
    nullptr,
    tick,
};
VB_MODEL(kPowercut);

} // namespace
} // namespace vb
