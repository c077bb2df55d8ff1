// core.h - the board process's own parts, shared between its units:
// options, the event loop, the trace, the power state and the sandbox.
// Device models see only model.h.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "board/fsutil.h"
#include "board/model.h"

namespace vb {

struct Options {
    std::string root;          // DIR
    bool fresh = false;
    double speed = 1.0;
    bool max_speed = false;    // --speed max
    bool hold = false;         // --hold (implied by --speed max)
    std::string scenario;      // file, or empty
    std::string trace;         // file; default DIR/trace.jsonl
    int64_t for_ms = -1;       // stop at this board time, -1 never
    std::string snapshots;     // folder for `snapshot`
    bool interactive = false;
    bool live = false;         // live view on the terminal
    bool controller = true;    // start dvrctl at power-on (off: the board alone)
    bool quiet_watchdog = false; // leave GPIO 0 strobes and MICOM keep-alives out of the trace
    std::string panel;         // --panel [ADDR:]PORT, or empty
    std::string bin_dir;       // the build's bin folder (this program's)
    std::string share_dir;     // the build's share folder
    std::string arch = "pc";   // the unit's programs: "pc" (this build's) or "armel"
    std::string arm_dir;       // --arch armel: the ARM build (bin/, sysroot/)
};

const Options& options();

// ---- event loop (loop.cpp) ----
// Runs until end_run; returns the exit status.
int run_loop();
// Holds the loop's signals from the start, so that a stop request during
// set-up ends the run in order once the loop runs.
void loop_signals_block();
// Asks the loop to stop after the current pass with this exit status (the
// first non-zero status wins).
void end_run(int status);
bool ending();
// Board time starts (0 now) at `speed`, or as fast as possible; held
// (board time waits for the programs) with `hold` or `max`.
void clock_start(double speed, bool max, bool hold);
// The board itself does something that takes real time (starting or
// stopping the sandbox): held board time stands meanwhile.
void time_board_works();
// The clock file's first contents.
const BoardClock clock_initial();

// ---- trace (trace.cpp) ----
// Opens the trace file without emptying it; trace_start empties it when
// the run starts.
int trace_open(const std::string& path);
int trace_start();
// Entries of a kind written so far.
long trace_count(const std::string& kind);
void trace_close();
// Writes one entry whose fields are already JSON text (no braces, no "t").
// Returns the board ms it was stamped with.
int64_t trace_raw(const std::string& fields);
// Receives datagrams on DIR/run/trace.sock.
int trace_socket_open(const std::string& path);
// Writes the datagrams already waiting (before a power change is traced).
void trace_drain();
// A fatal board failure: message on stderr, `error` entry, run ends with 1.
void fail(const std::string& msg);

// ---- board clock and RTC (clock.cpp) ----
int clock_file_open(const std::string& path); // DIR/run/clock
// Publishes a segment of board time (see BoardClock).
void clock_publish(int64_t mono_ns, int64_t board_ns, double rate, int64_t limit_ns);
void rtc_load();                              // DIR/rtc
void rtc_save();
void clock_power_on();                        // system clock := RTC
// Sets the system clock (seconds since the epoch); traces `clock` set.
void clock_set_system(int64_t seconds);
int64_t clock_system_ms();
int64_t clock_rtc_ms();
void clock_rtc_from_system();                 // hwclock -w
void clock_system_from_rtc();                 // hwclock -s
void clock_set_rtc(int64_t seconds);          // hwclock --set
std::string clock_iso(int64_t wall_ms);       // "2026-12-15T11:06:00"

// ---- device requests (devsock.cpp) ----
int dev_socket_open(const std::string& path);
// Host pid of the peer of the request being served (SO_PEERCRED), 0 none.
int request_peer_pid();

// ---- the unit programs' architecture (arch.cpp) ----
// Checks the ARM build and writes its launchers into the run folder
// (nothing for --arch pc). 0 or -1 with a message.
int arch_prepare();
// The bubblewrap arguments that show the ARM build inside the sandbox.
void arch_sandbox_args(std::vector<std::string>& args);

// ---- power and the sandbox (sandbox.cpp) ----
void power_on();
// Cuts the power at once: every board process is killed. `event` is the
// `power` entry's event ("off", "halt", ...), or null for none.
void power_cut(const char* event);
// Handles a power event by name from a request, a model or a shim.
void power_event_now(const std::string& event);
// Power events queued from inside hooks, run at the top of the next pass.
void power_pending_run();
int boot_count();
// SIGTERM (or `sig`) to every board process except its init and `except`
// (host pids).
void signal_board(int sig, int except_pid);
// Starts a command line in the running board through its init; the output
// goes to DIR/log/<name>.log. 0 or -1 when the board is off.
int board_exec(const std::string& name, const std::string& command_line);
// The sandbox ended by itself (init died): loop notification.
void sandbox_reap();
void sandbox_shutdown(); // at the end of the run

// ---- models (models.cpp) ----
const std::vector<const Model*>& models();
const Model* model_named(const std::string& name);
void models_power_on();
void models_power_off();
void models_tick();
int64_t models_due(); // the earliest `due` of the models, -1 none
void models_sandbox_args(std::vector<std::string>& args);
// Per-boot lines come first in this list: see init_program.
std::vector<std::string> init_programs();
void init_programs_boot_begin();
void init_programs_boot_end();
void opt_links_apply(); // makes the /opt/nvcx links in DIR/run/opt/nvcx

// ---- actions (actions.cpp) ----
// Applies one action (words[0] its name). 0, or -1 with err filled.
int apply_action(const Words& words, const std::string& text, std::string& err);
// Checks one action without applying it (see Model::action). 0 or -1.
int check_action(const Words& words, const std::string& text, std::string& err);
// Prints the `status` picture of the board on standard output.
void print_status();
// True when some model or the board itself takes this action name.
bool action_known(const std::string& name, std::string& err);
std::string help_text();

// ---- scenario and prompt (scenario.cpp) ----
int scenario_load(const std::string& path);
// Applies the time-0 lines; returns true when the board must stay off at 0.
bool scenario_apply_time0();
// Applies every line due at `now`; returns -1 after a failing line.
int scenario_run_due(int64_t now);
bool scenario_done();
int64_t scenario_next_ms(); // -1 when none left
void prompt_start();
void prompt_readable();
// The prompt gives the terminal back (at the end of the run).
void prompt_stop();
// True while the line editor owns the terminal's input line.
bool prompt_editing();
// Runs the lines typed while board processes reacted (held time); true
// when there were some.
bool prompt_held_lines();

// ---- live view (live.cpp) ----
// One trace entry for the live view, with the board ms it was stamped with.
void live_entry(const std::string& kind, const std::string& fields, int64_t t);
// A line of the live view at board ms `t`.
void live_line_at(int64_t t, const std::string& line);
void live_tick();
int64_t live_due(); // board ms of the next lamp picture, -1 none
// The lamps as the trace's GPIO writes left them.
std::string live_lamps();

// ---- front panel (panel.cpp) ----
// Serves the panel at [ADDR:]PORT (before power-on). 0 or -1 (said why).
int panel_start(const std::string& spec);
// Every trace line (its JSON text, no line end), as it is written.
void panel_entry(const std::string& line);
void panel_stop();

} // namespace vb
