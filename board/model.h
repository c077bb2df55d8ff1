// model.h - what a device model or stand-in plugs into the board process.
//
// The board runs one event loop in board time. Each model registers a
// table of hooks (VB_MODEL) from its own source file in board/models/;
// the board calls them on actions, power changes, device requests and
// loop passes. Models never block the loop.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "proto.h"

namespace vb {

using Words = std::vector<std::string>;

struct Model {
    const char* name;
    const char* help; // lines of action syntax for the interactive help, or null
    // A scenario or typed action, words[0] being the action's name.
    // Returns 1 when handled, 0 when not this model's, -1 for bad
    // arguments (err says why). While checking() is true (the whole
    // scenario, or a typed line, is checked before anything runs), it
    // checks the arguments and returns without changing anything.
    int (*action)(const Words& words, std::string& err);
    // Adds bubblewrap arguments (binds, devices) before each power-on.
    void (*sandbox_args)(std::vector<std::string>& args);
    void (*power_on)();  // the unit gets power, before init starts
    void (*power_off)(); // the unit lost power, after every board process ended
    // A request from inside the sandbox whose dev equals `name`.
    void (*request)(const BoardRequest& rq, BoardReply& rp);
    // Every loop pass. Passes run when something happens (an action, a
    // request, a readable descriptor, a timer) and when a model's `due`
    // time comes: there is no fixed poll, so a model that must act at a
    // board time says so through `due` or `at`.
    void (*tick)();
    // The board ms at which `tick` must run next, or -1 for none.
    int64_t (*due)();
    // Adds the model's inputs to the `status` picture, in the actions'
    // words ("dc on", "volt 12.60"), each item as one element.
    void (*status)(std::vector<std::string>& items);
};

void register_model(const Model* m);
// True while actions are only checked (see Model::action).
bool checking();
#define VB_MODEL(var) static const int var##_registered = (::vb::register_model(&(var)), 0)

// Services of the board.
int64_t now_ms();                                           // board ms since the run started
double speed();
// True where board time is held (--hold, --speed max): the board
// goes on only once its programs have taken what it gave them.
bool time_held();
// A descriptor the board polls before held board time goes on. A tty
// hands written bytes to the other side a moment later; polling a side
// that has nothing to read hands them over at once (and wakes a program
// that waits for them). With `board_reads`, bytes to read on it keep board
// time where it is until the board has read them.
void settle_fd(int fd, bool board_reads);
// Returns the entry's board time. fields: "\"line\":46,\"value\":0" or ""
int64_t trace(const char* kind, const std::string& fields);
std::string json_str(const std::string& s);                 // quoted, escaped
void error(const std::string& msg);                         // an `error` entry
void power_event(const char* event);                        // halt, reboot, off, reset, watchdog, on
bool powered();
const std::string& root_dir();                              // DIR
const std::string& run_dir();                               // DIR/run, "/board" inside
const std::string& snapshots_dir();                         // --snapshots DIR, default DIR/snapshots
void watch_fd(int fd, std::function<void()> on_readable);
void unwatch_fd(int fd);
void at(int64_t board_ms, std::function<void()> fn);        // runs once at that board time
int gpio_level(int line);                                   // current level of a line file, -1 none
void gpio_set(int line, int level);                         // drive an input line
void live(const std::string& line);                         // one line of the live view
// A command line (sandbox paths) that the unit's init starts, in
// registration order, at every power-on before it starts dvrctl. Call at
// registration time or from power_on.
void init_program(const std::string& command_line);
// Makes "/opt/nvcx/<name>" inside the sandbox point at `target` (a sandbox
// path, e.g. "/board/bin/gpsfeed").
void install_opt(const std::string& name, const std::string& target);
// A time as the actions write it, "2024-05-01T11:58:00" (the unit's local
// time, no zone), into seconds since the epoch. False when it is not one.
bool parse_iso_time(const std::string& text, int64_t* seconds);

// The sandbox path that starts program `name` of the build's bin folder:
// "/board/bin/<name>", or for dvrctl, gpsfeed and gpslog under --arch
// armel, their launcher through the emulator.
std::string unit_program(const std::string& name);

} // namespace vb
