// harness.h - scenario tests on the virtual board: start build/bin/vboard
// on a fresh temporary root with a scenario text and a speed, read its
// trace as it grows, wait for entries with a deadline, clean up.
//
//   vbtest::Board b;
//   ASSERT_EQ(b.start("1s power off\n2s power on\n3s end\n", 20), 0);
//   ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, 10000));
//   EXPECT_EQ(b.wait_exit(10000), 0);
#pragma once

#include <string>
#include <vector>

namespace vbtest {

// One trace line.
struct Entry {
    std::string line;
    // A top-level field: strings unescaped, other values as their JSON
    // text ("46", "[\"a\"]"); "" when absent.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const;
    long long num(const std::string& key, long long absent = -1) const;
    long long t() const { return num("t"); }
    std::string kind() const { return get("kind"); }
};

// A field that an entry must have, compared as Entry::get returns it.
struct Match {
    std::string key;
    std::string value;
};

bool matches(const Entry& e, const std::string& kind, const std::vector<Match>& fields);
// Position of the first entry of `kind` with these fields after `from`
// (-1: none; a `from` of -1 searches from the start).
long find_after(const std::vector<Entry>& all, const std::string& kind, const std::vector<Match>& fields,
                long from = -1);

class Board {
public:
    Board();  // a fresh temporary folder; the board's root is root()
    // Stops vboard (if running) and removes the folder. A sanitizer's
    // report in a program's log fails the running test (sanitizer builds
    // run their programs on the board too).
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Starts vboard with this scenario (empty: none) at `speed`, with
    // --fresh unless `extra` holds "--keep" (reuse the root of an earlier
    // run of this Board), and the other `extra` arguments. 0 or -1.
    int start(const std::string& scenario, double speed, const std::vector<std::string>& extra = {});
    // Waits up to `timeout_ms` of real time for an entry of `kind` (any
    // kind when empty) with these fields, after the `after`-th entry.
    // Fills *out when given.
    bool wait_for(const std::string& kind, const std::vector<Match>& fields, int timeout_ms, Entry* out = nullptr,
                  size_t after = 0);
    // Waits up to `timeout_ms` of real time until `count` entries of
    // `kind` with these fields have come after the `after`-th entry; *end
    // (when given) is the position just past the last of them.
    bool wait_count(const std::string& kind, const std::vector<Match>& fields, size_t count, int timeout_ms,
                    size_t after = 0, size_t* end = nullptr);
    // The position of an entry seen so far (for `after`); the number of
    // entries when it is not among them.
    size_t position(const Entry& e);
    // Waits for vboard to end: its exit status (128 + signal when killed),
    // or -1 after `timeout_ms` (vboard is then killed).
    int wait_exit(int timeout_ms);
    // Ends vboard (SIGTERM, then SIGKILL) and waits for it; its exit
    // status as wait_exit gives it.
    int stop();
    // Types an action at the prompt (start with "--interactive"): the way
    // to apply actions after something was seen in the trace. 0 or -1.
    int act(const std::string& action);

    std::vector<Entry> entries();                        // the trace so far
    std::vector<Entry> entries(const std::string& kind); // of one kind
    const std::string& root() const { return root_; }
    std::string log(const std::string& program) const;   // DIR/log/<program>.log
    std::string output() const;                          // vboard's stdout + stderr
    // The sanitizer reports in the programs' logs so far, each with the
    // name of its log; "" when there are none.
    std::string sanitizer_reports() const;
    bool running() const { return pid_ > 0; }

private:
    void read_trace();
    void check_sanitizers();
    std::string checked_; // reports already failed a test
    std::string dir_;  // the temporary folder
    std::string root_; // dir_/root
    int pid_ = -1;
    int input_ = -1; // the prompt's input
    int status_ = -1;
    size_t offset_ = 0;
    std::string partial_;
    std::vector<Entry> seen_;
};

// How much board time a loaded machine may add to what a program does in
// `waits` waits at `speed`: it can be kept off both cores once for up to
// kStallMs of real time, and every wake-up can come up to kWakeMs late.
// Upper bounds of board-time checks add this.
constexpr int kStallMs = 300;
constexpr int kWakeMs = 10;
inline long long load_slack_ms(double speed, int waits = 1) {
    return static_cast<long long>((kStallMs + kWakeMs * waits) * speed);
}
// Lower bounds that follow from the behaviour (a sleep, a deadline) need no
// slack but this: a trace entry is stamped when the board takes it, so the
// first of two stamps may come up to kStampMs of real time late.
constexpr int kStampMs = 100;
inline long long stamp_slack_ms(double speed) { return static_cast<long long>(kStampMs * speed); }

// The build's bin folder (vboard and the programs).
std::string bin_dir();
// The lines of a log that start a sanitizer's report (AddressSanitizer,
// LeakSanitizer, ThreadSanitizer, UndefinedBehaviorSanitizer).
std::string sanitizer_lines(const std::string& log);
// Reads a whole file; "" when missing.
std::string read_text(const std::string& path);
// Removes a folder and everything in it (never following links).
void remove_tree(const std::string& path);
// In a forked child: runs args[0] with args as its arguments; exits 127
// when it cannot.
[[noreturn]] void exec_args(std::vector<std::string> args);

} // namespace vbtest
