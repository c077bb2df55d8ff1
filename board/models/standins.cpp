// The stand-ins of the outside processes: the unit's init starts the
// alarm process, the audio-video server, the recorder, the launcher and
// "INIT" before dvrctl; "/opt/nvcx" gets the system server (started by
// dvrctl), the player and the recorder liveness script. The scenario's
// wishes reach the stand-ins as files in DIR/run/standins ("/board/standins"
// inside): `player exit CODE`, `player time DUR`,
// `recorder dead|alive|finalise MS`,
// `server delay MS`.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "board/model.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

constexpr int64_t kPlayerMaxMs = 3600 * 1000;

std::string control_path(const char* name)
{
    return run_dir() + "/standins/" + name;
}

int write_control(const char* name, const std::string& value, std::string& err)
{
    mkdir((run_dir() + "/standins").c_str(), 0755);
    std::string path = control_path(name);
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        err = "cannot write " + path + ": " + strerror(errno);
        return -1;
    }
    fprintf(f, "%s\n", value.c_str());
    fclose(f);
    return 1;
}

// A whole non-negative decimal number up to `max`, else -1.
long number(const std::string& text, long max)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    long v = strtol(text.c_str(), nullptr, 10);
    return v <= max ? v : -1;
}

// `player exit CODE` (the next run only) and `player time DUR` (every run
// from now on).
int player_action(const Words& w, std::string& err)
{
    const char* usage = "usage: player exit CODE (0..255) | player time DUR (up to 1h)";
    if (w.size() == 3 && w[1] == "exit") {
        long code = number(w[2], 255);
        if (code < 0) {
            err = usage;
            return -1;
        }
        if (checking())
            return 1;
        return write_control("player_exit", std::to_string(code), err);
    }
    int64_t ms = -1;
    if (w.size() == 3 && w[1] == "time" && parse_duration(w[2], ms) == 0 && ms <= kPlayerMaxMs)
        return checking() ? 1 : write_control("player_ms", std::to_string(ms), err);
    err = usage;
    return -1;
}

int action(const Words& w, std::string& err)
{
    if (w[0] == "player")
        return player_action(w, err);
    if (w[0] == "recorder") {
        if (w.size() == 3 && w[1] == "finalise") {
            long ms = number(w[2], 60000);
            if (ms < 0) {
                err = "usage: recorder finalise MS (0..60000)";
                return -1;
            }
            return checking() ? 1 : write_control("recorder_finalise_ms", std::to_string(ms), err);
        }
        if (w.size() != 2 || (w[1] != "dead" && w[1] != "alive")) {
            err = "usage: recorder dead|alive|finalise MS";
            return -1;
        }
        if (checking())
            return 1;
        if (w[1] == "dead")
            return write_control("recorder_dead", "1", err);
        unlink(control_path("recorder_dead").c_str());
        return 1;
    }
    if (w[0] == "server") {
        long ms = w.size() == 3 && w[1] == "delay" ? number(w[2], 600000) : -1;
        if (ms < 0) {
            err = "usage: server delay MS";
            return -1;
        }
        if (checking())
            return 1;
        return write_control("server_delay_ms", std::to_string(ms), err);
    }
    return 0;
}

void power_on()
{
    mkdir((run_dir() + "/standins").c_str(), 0755);
}

const Model kStandins = {
    "standins",
    "player exit CODE      the next run of the player ends with CODE\n"
    "player time DUR       every run of the player from now on plays DUR of board time (default 3s)\n"
    "recorder dead|alive   the recorder stops / resumes answering SIGUSR2\n"
    "recorder finalise MS  board ms the recorder takes to close a file when asked to stop (default 150)\n"
    "server delay MS       the system server's start-up delay (default 1000)\n",
    action,
    nullptr,
    power_on,
    nullptr,
    nullptr,
    nullptr,
};

int register_programs()
{
    init_program("/board/bin/alarm_server");
    init_program("/board/bin/av_server.out");
    init_program("/board/bin/Kavri_avi_save");
    init_program("/board/bin/tinyLauncher");
    init_program("/board/bin/INIT");
    install_opt("system_server", "/board/bin/system_server");
    install_opt("decode", "/board/bin/decode");
    install_opt("checklive_avsaved.sh", "/board/bin/checklive_avsaved.sh");
    return 0;
}

VB_MODEL(kStandins);
const int s_programs = register_programs();

} // namespace
} // namespace vb
