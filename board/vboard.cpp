// vboard: the virtual board. Sets up the board's root folder, loads the
// scenario, powers the unit on and runs the event loop until the run ends.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "board/core.h"
#include "board/hold.h"
#include "board/panel_hub.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

// The one Options instance, filled by parse_args and main and handed out read-only by options().
Options s_opt;
std::string s_run_dir;
// The absolute snapshots folder; main also copies it back into s_opt.snapshots.
std::string s_snapshots;

// The tools whose board equivalents the shim binary provides.
const char* const kShims[] = {"mount",  "umount", "mkdosfs", "fsck.vfat", "flash_eraseall", "hwclock",
                              "halt",   "reboot", "poweroff", "aplay",    "amixer", "sync"};

const char* const kUsage =
    "usage: vboard [--root DIR] [--fresh] [--speed N|max] [--hold] [--scenario FILE] [--trace FILE]\n"
    "              [--for DURATION] [--snapshots DIR] [--interactive] [--live] [--no-controller]\n"
    "              [--quiet-watchdog] [--arch pc|armel] [--arm-build DIR]\n"
    "              [--panel [ADDR:]PORT]\n"
    "Runs the recorder's programs on a virtual board. See docs/board.md.\n";

// Exit status 2 marks a usage error; failures of the run itself return 1.
int usage_error(const std::string& msg) {
    fprintf(stderr, "vboard: %s\n%s", msg.c_str(), kUsage);
    return 2;
}

// The relative path is joined to the current folder without normalising it; if getcwd fails the
// path comes back unchanged.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

// The folder of the running binary, or "." when /proc/self/exe cannot be read.
std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    return dirname_of(buf);
}

int parse_args(int argc, char** argv) {
    // The default is interactive exactly when standard input is a terminal.
    s_opt.interactive = isatty(0) != 0;
    bool interactive_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string value;
        size_t eq = a.find('=');
        // Only arguments starting with "--" are split: "--speed=2" becomes "--speed" with value
        // "2". A flag given an inline value, such as "--fresh=1", acts as the bare flag and the
        // value is ignored.
        bool has_inline = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (has_inline) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        // Takes the inline value if there is one, otherwise consumes the next argument; false when
        // neither exists.
        auto need = [&](std::string& out) {
            if (has_inline) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a == "--fresh") {
            s_opt.fresh = true;
        } else if (a == "--interactive") {
            s_opt.interactive = true;
            interactive_given = true;
        } else if (a == "--live") {
            s_opt.live = true;
        } else if (a == "--no-controller") {
            s_opt.controller = false;
        } else if (a == "--hold") {
            s_opt.hold = true;
        } else if (a == "--quiet-watchdog") {
            s_opt.quiet_watchdog = true;
        } else if (a == "--panel") {
            std::string host, err;
            int port;
            // panel_address only validates the text; the host and port it returns are dropped and
            // the raw text is kept in s_opt.panel.
            if (!need(s_opt.panel) || panel_address(s_opt.panel, host, port, err) < 0)
                return usage_error(err.empty() ? "--panel needs [ADDR:]PORT" : err);
        } else if (a == "--root" || a == "--scenario" || a == "--trace" || a == "--snapshots" || a == "--speed" ||
                   a == "--for" || a == "--arch" || a == "--arm-build") {
            std::string v;
            // An empty value such as "--root=" is refused like a missing one.
            if (!need(v) || v.empty())
                return usage_error(a + " needs a value");
            if (a == "--root")
                s_opt.root = v;
            else if (a == "--scenario")
                s_opt.scenario = v;
            else if (a == "--trace")
                s_opt.trace = v;
            else if (a == "--snapshots")
                s_opt.snapshots = v;
            else if (a == "--arm-build")
                s_opt.arm_dir = absolute(v);
            else if (a == "--arch") {
                if (v != "pc" && v != "armel")
                    return usage_error("--arch wants pc or armel");
                s_opt.arch = v;
            }
            else if (a == "--speed") {
                char* end;
                s_opt.max_speed = v == "max";
                // "max" sets speed 1 plus the max_speed flag. Otherwise strtod must consume the
                // whole text and give a value in (0, 10000]; "!(speed > 0)" also refuses NaN.
                // "2.5" passes, while "2x" and "0" are refused.
                s_opt.speed = s_opt.max_speed ? 1 : strtod(v.c_str(), &end);
                if (!s_opt.max_speed && (*end != '\0' || !(s_opt.speed > 0) || s_opt.speed > 10000))
                    return usage_error("--speed wants a number above 0 (at most 10000), or max");
            } else if (parse_duration(v, s_opt.for_ms) < 0) {
                // Only --for reaches this branch.
                return usage_error("--for wants a duration such as 90s, 5m, 2h");
            }
        } else {
            return usage_error("unknown argument " + std::string(argv[i]));
        }
    }
    // A scenario drives the run; the prompt then only when asked for.
    if (!s_opt.scenario.empty() && !interactive_given)
        s_opt.interactive = false;
    // Interactive runs always use the live view.
    s_opt.live = s_opt.live || s_opt.interactive;
    return 0;
}

// A folder that cannot be opened, or is missing, counts as empty.
bool dir_empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return true;
    bool empty = true;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            empty = false;
    closedir(d);
    return empty;
}

// The root folder: refuses a folder that is not a board's (no marker), so
// that --fresh can never empty someone's files; one run per root at a time.
int prepare_root() {
    std::string& root = s_opt.root;
    const std::string marker = root + "/.vboard";
    struct stat st;
    // Only an existing, non-empty folder without the marker is refused; a missing or empty root is
    // accepted and gets the marker below.
    if (stat(root.c_str(), &st) == 0 && stat(marker.c_str(), &st) < 0 && !dir_empty(root)) {
        fprintf(stderr, "vboard: %s is not empty and is not a board root (no .vboard marker); choose another --root\n",
                root.c_str());
        return -1;
    }
    if (mkdirs(root) < 0) {
        fprintf(stderr, "vboard: cannot create %s: %s\n", root.c_str(), strerror(errno));
        return -1;
    }
    int lock = open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The marker file doubles as the lock. LOCK_NB makes a second vboard on the same root fail at
    // once instead of waiting.
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) < 0) {
        fprintf(stderr, "vboard: %s is in use by another vboard\n", root.c_str());
        return -1;
    }
    // The trace must be writable before anything is emptied.
    int probe = open(s_opt.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (probe < 0) {
        fprintf(stderr, "vboard: cannot write the trace %s: %s\n", s_opt.trace.c_str(), strerror(errno));
        return -1;
    }
    // The probe only checks that the trace can be written; trace_open opens it again in
    // start_services.
    close(probe);
    // The lock stays held (descriptor kept open) for the whole run.
    if (s_opt.fresh)
        empty_dir_except(root, ".vboard");
    // mkdirs accepts folders that already exist, so a kept root is reused as it is.
    for (const char* sub : {"sd", "nand", "data", "labels", "tmp", "log", "run"})
        if (mkdirs(root + "/" + sub) < 0) {
            fprintf(stderr, "vboard: cannot create %s/%s: %s\n", root.c_str(), sub, strerror(errno));
            return -1;
        }
    return 0;
}

int prepare_run_dir() {
    s_run_dir = s_opt.root + "/run";
    // The run folder is emptied on every run, while the rest of the root is emptied only with
    // --fresh.
    if (empty_dir(s_run_dir) < 0) {
        fprintf(stderr, "vboard: cannot empty %s\n", s_run_dir.c_str());
        return -1;
    }
    for (const char* sub : {"gio", "mnt", "dev", "storage", "shims", "opt/nvcx", "sys", "bin", "share", "log", "media"})
        if (mkdirs(s_run_dir + "/" + sub) < 0)
            return -1;
    for (const char* tool : kShims)
        if (make_link("/board/bin/vboard-shim", s_run_dir + "/shims/" + tool) < 0)
            return -1;
    if (hold_files_create(s_run_dir) < 0) {
        fprintf(stderr, "vboard: cannot create the board's waits in %s: %s\n", s_run_dir.c_str(), strerror(errno));
        return -1;
    }
    // A failure here is ignored and does not stop the run.
    mkdirs(s_opt.share_dir);
    return 0;
}

int start_services() {
    const std::string run = s_run_dir;
    // Each step that fails prints its reason and makes the run return 1. The trace is opened
    // before its socket, so entries that arrive as datagrams can be written.
    if (clock_file_open(run + "/clock") < 0) {
        fprintf(stderr, "vboard: cannot create the board clock: %s\n", strerror(errno));
        return -1;
    }
    rtc_load();
    if (trace_open(s_opt.trace) < 0) {
        fprintf(stderr, "vboard: cannot write the trace %s: %s\n", s_opt.trace.c_str(), strerror(errno));
        return -1;
    }
    if (trace_socket_open(run + "/trace.sock") < 0 || dev_socket_open(run + "/dev.sock") < 0) {
        fprintf(stderr, "vboard: cannot open the board's sockets in %s: %s\n", run.c_str(), strerror(errno));
        return -1;
    }
    opt_links_apply();
    return 0;
}

// Host monotonic time, independent of board time; it measures the real duration reported in the
// summary.
int64_t host_mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string seconds(int64_t ms) {
    char text[32];
    // Example: 12345 ms gives "12.345".
    snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

std::string counted(long n, const char* one, const char* many) {
    // Examples: "1 boot", "0 boots", "3 boots".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The `end` entry closes the trace; the summary says the same.
void run_summary(int status, int64_t real_ns) {
    // The counts are read before the end entry is written.
    long boots = trace_count("boot"), power = trace_count("power"), errors = trace_count("error");
    long pictures = trace_count("osd");
    int64_t real_ms = real_ns / 1000000;
    // The summary states the `end` entry's own time: board time may move on between two reads.
    int64_t t = trace("end", "\"status\":" + std::to_string(status) + ",\"boots\":" + std::to_string(boots) +
                     ",\"power\":" + std::to_string(power) + ",\"errors\":" + std::to_string(errors) +
                     ",\"snapshots\":" + std::to_string(pictures) + ",\"real_ms\":" + std::to_string(real_ms));
    printf("vboard: the run ended at board time %s s after %s s of real time (status %d): %s, %s, %s\n",
           seconds(t).c_str(), seconds(real_ms).c_str(), status, counted(boots, "boot", "boots").c_str(),
           counted(power, "power event", "power events").c_str(), counted(errors, "error", "errors").c_str());
    printf("vboard: trace %s, logs %s/log, snapshots %s (%s)\n", s_opt.trace.c_str(), s_opt.root.c_str(),
           s_snapshots.c_str(), counted(pictures, "picture", "pictures").c_str());
    fflush(stdout);
}

} // namespace

// Read-only accessors over the state that main sets up.
const Options& options() { return s_opt; }
const std::string& root_dir() { return s_opt.root; }
const std::string& run_dir() { return s_run_dir; }
const std::string& snapshots_dir() { return s_snapshots; }

} // namespace vb

int main(int argc, char** argv) {
    using namespace vb;
    // With SIGPIPE ignored, writing to a closed socket or pipe fails with EPIPE instead of killing
    // the board.
    signal(SIGPIPE, SIG_IGN);
    loop_signals_block();
    int r = parse_args(argc, argv);
    if (r != 0)
        return r;
    s_opt.bin_dir = exe_dir();
    s_opt.share_dir = dirname_of(s_opt.bin_dir) + "/share";
    // Without --root the board lives in the build tree it was built in, so
    // that its state is found in the same place whatever folder it is run from.
    s_opt.root = absolute(s_opt.root.empty() ? dirname_of(s_opt.bin_dir) + "/board-root" : s_opt.root);
    // By default the trace lives in the root; a given path is made absolute.
    s_opt.trace = s_opt.trace.empty() ? s_opt.root + "/trace.jsonl" : absolute(s_opt.trace);
    s_snapshots = s_opt.snapshots.empty() ? s_opt.root + "/snapshots" : absolute(s_opt.snapshots);
    s_opt.snapshots = s_snapshots;
    // The whole scenario is checked before the root, the trace or the
    // board is touched: a refused run changes nothing.
    if (!s_opt.scenario.empty() && scenario_load(s_opt.scenario) < 0)
        return 1;
    // Real time starts after the scenario is parsed, so the parse is not included in the summary's
    // real time.
    int64_t real_start = host_mono_ns();
    // The ARM build sits beside this build tree (make armel: build-armel).
    if (s_opt.arm_dir.empty())
        s_opt.arm_dir = dirname_of(dirname_of(s_opt.bin_dir)) + "/build-armel";
    // The root is prepared first because the run folder lives inside it.
    if (prepare_root() < 0 || prepare_run_dir() < 0 || arch_prepare() < 0)
        return 1;
    clock_start(s_opt.speed, s_opt.max_speed, s_opt.hold); // board time 0: the board is ready to power on
    // trace_start empties the trace only now, after the root is locked and the run folder built,
    // so a run refused earlier leaves the previous trace intact.
    if (start_services() < 0 || trace_start() < 0)
        return 1;
    if (!s_opt.panel.empty() && panel_start(s_opt.panel) < 0)
        return 1;
    // The scenario's time-0 entries decide whether the unit stays off.
    bool stay_off = scenario_apply_time0();
    if (!stay_off)
        power_on();
    // A scenario may already have ended the run at time 0, and then no prompt is started.
    if (s_opt.interactive && !ending())
        prompt_start();
    int status = run_loop();
    panel_stop();
    prompt_stop();
    sandbox_shutdown();
    rtc_save();
    // The summary writes the end entry, so it must come before trace_close.
    run_summary(status, host_mono_ns() - real_start);
    trace_close();
    return status;
}
