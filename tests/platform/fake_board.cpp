/*
 * Implements in-process the board services of board/model.h, so device models can run without a
 * board. Board time moves only when advance is called; `at` callbacks wait in a queue ordered by
 * due time. Traces and errors are collected in vectors, and models add themselves to a registry.
 * reset clears all of this and should run before each test. act splits a line into words and
 * offers it to each registered model in registration order, stopping at the first that claims or
 * refuses it.
 */
#include "tests/platform/fake_board.h"

#include <sstream>
#include <map>

namespace {
std::string s_root, s_run, s_snapshots;
int64_t s_now = 0;
bool s_powered = true;
// The multimap keeps callbacks ordered by due time, and those with equal times in insertion order.
std::multimap<int64_t, std::function<void()>> s_queue;
std::vector<const vb::Model*>& registry() {
    // A function-local static is built on first use, so models registering from static
    // initialisers in other files find the vector ready whatever the cross-file initialisation
    // order.
    static std::vector<const vb::Model*> models;
    return models;
}
} // namespace

namespace fake_board {

std::vector<std::pair<std::string, std::string>> traces;
std::vector<std::string> errors;

void reset(const std::string& root) {
    s_root = root;
    s_run = root + "/run";
    s_snapshots = root + "/snapshots";
    s_now = 0;
    s_powered = true;
    s_queue.clear();
    traces.clear();
    errors.clear();
}

void advance(int64_t t) {
    while (!s_queue.empty() && s_queue.begin()->first <= t) {
        auto it = s_queue.begin();
        s_now = it->first;
        // The callback is moved out and erased before it runs, so a callback that queues another
        // through vb::at leaves the loop's iterator intact. A newly queued one due by `t` runs in
        // this same loop.
        std::function<void()> fn = std::move(it->second);
        s_queue.erase(it);
        fn();
    }
    s_now = t;
}

void set_powered(bool on) { s_powered = on; }

const vb::Model* model(const std::string& name) {
    for (const vb::Model* m : registry())
        if (name == m->name)
            return m;
    return nullptr;
}

int act(const std::string& line, std::string& err) {
    std::istringstream in(line);
    vb::Words words;
    for (std::string w; in >> w;)
        words.push_back(w);
    for (const vb::Model* m : registry()) {
        // A model with no action counts as 0. The first nonzero result ends the search; a line no
        // model takes, such as "sd out", yields 0.
        int r = m->action != nullptr ? m->action(words, err) : 0;
        if (r != 0)
            return r;
    }
    return 0;
}

} // namespace fake_board

namespace vb {

void register_model(const Model* m) { registry().push_back(m); }
int64_t now_ms() { return s_now; }
// Board time here runs at host speed.
double speed() { return 1.0; }
int64_t trace(const char* kind, const std::string& fields) {
    fake_board::traces.emplace_back(kind, fields);
    return s_now;
}
std::string json_str(const std::string& s) { return "\"" + s + "\""; }
void error(const std::string& msg) { fake_board::errors.push_back(msg); }
bool powered() { return s_powered; }
bool time_held() { return false; }
bool checking() { return false; }
void settle_fd(int, bool) {}
const std::string& root_dir() { return s_root; }
const std::string& run_dir() { return s_run; }
const std::string& snapshots_dir() { return s_snapshots; }
void at(int64_t board_ms, std::function<void()> fn) { s_queue.emplace(board_ms, std::move(fn)); }

} // namespace vb
