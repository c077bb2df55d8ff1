// panel_hub.h - the front panel's parts that need no HTTP server: the
// checks of what a browser sends (the listen address, an action, the
// origin of a request), the session's actions as a scenario, and the hub
// that the board's thread and the server's threads share (the events of
// the stream, the display picture, work for the board's thread).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board/model.h"

namespace vb {

// The longest action the panel takes (its controls send a few words).
constexpr size_t kPanelMaxAction = 1024;
// Streams open at once; more are refused (503) so that the actions and
// pictures always find a server thread.
constexpr int kPanelMaxStreams = 4;

// "[ADDR:]PORT": ADDR an IPv4 address, "localhost" or a bracketed IPv6
// address (default 127.0.0.1); PORT 0 to 65535 (0: any free port).
// 0, or -1 with err.
int panel_address(const std::string& spec, std::string& host, int& port, std::string& err);

// The action text a browser sent: one line of the scenario syntax without
// the time (a comment allowed), at most kPanelMaxAction bytes, no control
// characters, not a prompt command. `line` is the action as it will be
// traced. 0, or -1 with err.
int panel_action_words(const std::string& body, Words& words, std::string& line, std::string& err);

// A request from another site (its Origin is not the host it was sent
// to), or to a host name that is not an address or "localhost" (a name
// that may be made to point at this machine by someone else's DNS), is
// refused: only the panel's own page drives the board.
bool panel_request_ok(const std::string& host_header, const std::string& origin_header);

// One control of the panel whose position an action sets: "acc on" sets
// ("acc", "on"), "gps fix 35.1 129.0" sets ("gps", "fix"). False for
// actions that set none.
bool panel_input(const Words& words, std::string& control, std::string& value);

struct PanelAction {
    int64_t t; // board ms it was applied at
    std::string line;
};
// The actions as a scenario file: one line per action at its board time,
// then `end` at `end_ms`, so that a run of the file applies the same
// actions in the same order and stops where the session was saved.
std::string panel_scenario(const std::vector<PanelAction>& actions, int64_t end_ms);

struct PanelEvent {
    uint64_t seq;
    std::string name; // the stream's event name
    std::string data; // one line of JSON
};

// Shared by the board's thread and the server's threads; every member
// takes the lock.
class PanelHub {
public:
    explicit PanelHub(size_t ring = 4096) : ring_(ring) {}

    // Appends an event for the streams (the oldest goes when the ring is
    // full). A "state" event (name in `kept`) is also kept as the latest of
    // its name for new streams.
    void publish(const std::string& name, const std::string& data, bool kept = false);
    // What a new stream starts with: the last `trace` trace events, then
    // the kept events; `seq` is where it follows on from.
    std::vector<PanelEvent> opening(uint64_t& seq, size_t trace);
    // Events after `seq` (at most `max`), waiting up to `wait_ms` for one.
    // `skipped` counts the events the ring lost before the stream read
    // them. False once closed.
    bool next(uint64_t& seq, std::vector<PanelEvent>& out, size_t max, int wait_ms, uint64_t& skipped);

    bool stream_enter(); // false when kPanelMaxStreams are open
    void stream_leave();
    int streams();

    // The display picture (PNG bytes) and its generation, 0 none yet.
    uint64_t picture_set(std::string png);
    std::shared_ptr<const std::string> picture(uint64_t& gen);

    // Work for the board's thread: `run` posts it and waits up to `wait_ms`
    // for its result; false when it did not run in time (or closed).
    bool run(std::function<std::string()> fn, int wait_ms, std::string& result);
    // The board's thread runs what was posted.
    void run_posted();
    void set_wake(std::function<void()> wake);

    void close();
    bool closed();

private:
    struct Job {
        std::function<std::string()> fn;
        std::string result;
        bool done = false;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    size_t ring_;
    std::deque<PanelEvent> events_;
    std::vector<PanelEvent> kept_;
    uint64_t seq_ = 0;
    int streams_ = 0;
    uint64_t picture_gen_ = 0;
    std::shared_ptr<const std::string> picture_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::function<void()> wake_;
    bool closed_ = false;
};

} // namespace vb
