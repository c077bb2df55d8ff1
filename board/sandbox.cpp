// Power and the sandbox. Powering the unit on starts a bubblewrap sandbox
// whose pid 1 is the board's init (vboard-init); cutting the power kills
// that init, and with it, by the kernel's rule for a PID namespace, every
// board process at once. The sandbox always has its own user namespace
// with no capabilities, also when vboard runs as root: nothing inside can
// reach the host's clock, power, mounts or processes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>

#include "board/core.h"
#include "board/hold.h"

namespace vb {
namespace {

// Real time allowed for bubblewrap to report its child and to end.
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

bool s_powered = false;
int s_boot = 0;
pid_t s_bwrap_pid = 0; // host pid of the bubblewrap launcher
pid_t s_init_pid = 0;  // host pid of the board's init (pid 1 inside)
int s_info_fd = -1;    // bubblewrap's info pipe
int s_ctl_fd = -1;     // the init's control pipe (DIR/run/init.ctl)
std::deque<std::string> s_pending;

std::string log_dir() { return root_dir() + "/log"; }

void close_ctl() {
    if (s_ctl_fd >= 0)
        close(s_ctl_fd);
    s_ctl_fd = -1;
}

void close_info() {
    if (s_info_fd >= 0)
        close(s_info_fd);
    s_info_fd = -1;
}


std::string basename_of(const std::string& word) {
    size_t slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

// The name of a program by the first word of its command line.
std::string program_name(const std::string& command_line) {
    size_t b = command_line.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "program";
    size_t e = command_line.find_first_of(" \t", b);
    std::string name = basename_of(command_line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    return name.empty() ? "program" : name;
}

void add(std::vector<std::string>& args, std::initializer_list<const char*> words) {
    for (const char* w : words)
        args.push_back(w);
}

void add3(std::vector<std::string>& args, const char* op, const std::string& a, const std::string& b) {
    args.push_back(op);
    args.push_back(a);
    args.push_back(b);
}

// The host's system folders, read-only; on a merged-/usr system the top
// ones are links and stay links.
void host_system_args(std::vector<std::string>& args) {
    for (const char* dir : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        struct stat st;
        if (lstat(dir, &st) < 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[256];
            ssize_t n = readlink(dir, target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            add3(args, "--symlink", target, dir);
        } else if (S_ISDIR(st.st_mode)) {
            add3(args, "--ro-bind", dir, dir);
        }
    }
}

std::vector<std::string> sandbox_args() {
    const std::string& root = root_dir();
    const std::string& run = run_dir();
    std::vector<std::string> args = {"bwrap"};
    // The interlocks: own user namespace without capabilities, own PID and
    // IPC namespaces, dies with the board process.
    add(args, {"--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net", "--cap-drop",
               "ALL", "--die-with-parent", "--as-pid-1", "--new-session", "--hostname", "vboard"});
    host_system_args(args);
    add(args, {"--proc", "/proc", "--dev", "/dev"});
    // The kernel's settings are the host's: the sandbox's root is the
    // host's root without capabilities, which the kernel still lets write
    // a setting such as "/proc/sys/vm/drop_caches" (the recorder drops its
    // page cache at the start of recording). Read-only here.
    add3(args, "--ro-bind", "/proc/sys", "/proc/sys");
    add3(args, "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger");
    add3(args, "--bind", run, "/board");
    add3(args, "--ro-bind", options().bin_dir, "/board/bin");
    add3(args, "--ro-bind", options().share_dir, "/board/share");
    add3(args, "--bind", log_dir(), "/board/log");
    add3(args, "--bind", root + "/sd", "/board/media/sd");
    add3(args, "--ro-bind", root + "/sd", "/board/media/sd-ro");
    add3(args, "--bind", root + "/nand", "/board/media/nand");
    add3(args, "--bind", root + "/data", "/board/media/data");
    add3(args, "--bind", root + "/labels", "/board/media/labels");
    add3(args, "--bind", root + "/tmp", "/tmp");
    add3(args, "--bind", run + "/sys", "/sys");
    add3(args, "--bind", run + "/opt/nvcx", "/opt/nvcx");
    add(args, {"--dir", "/mnt"});
    add3(args, "--symlink", "/board/mnt/mmc", "/mnt/mmc");
    add3(args, "--symlink", "/board/mnt/nand", "/mnt/nand");
    add3(args, "--symlink", "/board/mnt/data", "/data");
    add(args, {"--clearenv"});
    add3(args, "--setenv", "PATH", "/board/shims:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    add3(args, "--setenv", VB_ENV_MARK, "1");
    add3(args, "--setenv", "HOME", "/tmp");
    add3(args, "--setenv", "TZ", "UTC0"); // the unit's clock holds local time, no zone
    add3(args, "--setenv", "LANG", "C");
    // A sanitizer build's options reach its programs in the board too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = getenv(name))
            add3(args, "--setenv", name, value);
    add(args, {"--chdir", "/opt/nvcx"});
    arch_sandbox_args(args);
    models_sandbox_args(args);
    args.push_back("/board/bin/vboard-init");
    return args;
}

// The /sys of a boot: the display mode the controller probes; models add
// their own attributes from their power_on hooks.
void sys_reset() {
    std::string sys = run_dir() + "/sys";
    empty_dir(sys);
    mkdirs(sys + "/class/davinci_display/ch0");
    write_file(sys + "/class/davinci_display/ch0/mode", "NTSC\n");
}

int write_init_conf() {
    std::string conf = "#boot " + std::to_string(s_boot) + "\n";
    for (const std::string& line : init_programs())
        conf += program_name(line) + "\t" + line + "\n";
    // A "dvrctl" installed in /opt/nvcx (a sandbox link) wins over the build's.
    struct stat st;
    bool in_opt = lstat((run_dir() + "/opt/nvcx/dvrctl").c_str(), &st) == 0;
    // A measuring tool may run the controller inside the board: the command
    // words of VBOARD_CONTROLLER_WRAP go in front of it (an instruction
    // counter, bench/record/controller_load.sh).
    const char* wrap = getenv("VBOARD_CONTROLLER_WRAP");
    const bool wrapped = wrap != nullptr && *wrap != '\0' && strchr(wrap, '\n') == nullptr;
    const std::string prefix = wrapped ? std::string(wrap) + " " : "";
    if (options().controller)
        conf += "dvrctl\t" + prefix + (in_opt ? "/opt/nvcx/dvrctl" : unit_program("dvrctl")) + "\n";
    // The board keeps the control pipe open too, so that a command line
    // sent before init opens it waits in the pipe.
    std::string ctl = run_dir() + "/init.ctl";
    close_ctl();
    unlink(ctl.c_str());
    if (mkfifo(ctl.c_str(), 0600) < 0)
        return -1;
    s_ctl_fd = open(ctl.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s_ctl_fd < 0)
        return -1;
    return write_file(run_dir() + "/init.conf", conf);
}

// Reads bubblewrap's info record ({"child-pid": N, ...}) from `fd`.
pid_t read_child_pid(int fd) {
    std::string info;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        size_t at = info.find("\"child-pid\"");
        if (at != std::string::npos && info.find('}', at) != std::string::npos) {
            size_t colon = info.find(':', at);
            if (colon != std::string::npos)
                return static_cast<pid_t>(atoi(info.c_str() + colon + 1));
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd p{fd, POLLIN, 0};
        if (waited >= kStartTimeoutMs || poll(&p, 1, static_cast<int>(kStartTimeoutMs - waited)) <= 0)
            return 0;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return 0;
        info.append(buf, static_cast<size_t>(n));
        if (info.size() > 8192)
            return 0;
    }
}

int spawn_sandbox() {
    std::vector<std::string> args = sandbox_args();
    int info[2];
    if (pipe2(info, O_CLOEXEC) < 0)
        return -1;
    std::string info_fd = std::to_string(info[1]);
    args.insert(args.begin() + 1, {"--info-fd", info_fd});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string log = log_dir() + "/init.log";
    pid_t pid = fork();
    if (pid < 0) {
        close(info[0]);
        close(info[1]);
        return -1;
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        fcntl(info[1], F_SETFD, 0);
        // A process group of its own: a Ctrl-C at the terminal is for
        // vboard, which ends the run in order, not for the sandbox.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(argv[0], argv.data());
        fprintf(stderr, "vboard: cannot run bwrap: %s (install bubblewrap: scripts/setup.sh)\n", strerror(errno));
        _exit(127);
    }
    close(info[1]);
    s_bwrap_pid = pid;
    s_init_pid = read_child_pid(info[0]);
    // Kept open until the power is cut: bubblewrap may still write to it.
    s_info_fd = info[0];
    if (s_init_pid <= 0) {
        close_info();
        kill(s_bwrap_pid, SIGKILL);
        waitpid(s_bwrap_pid, nullptr, 0);
        s_bwrap_pid = 0;
        return -1;
    }
    return 0;
}

// Waits for the launcher to end after its init was killed.
void wait_launcher() {
    for (int waited = 0; s_bwrap_pid > 0; waited += 10) {
        pid_t r = waitpid(s_bwrap_pid, nullptr, WNOHANG);
        if (r == s_bwrap_pid || (r < 0 && errno == ECHILD))
            break;
        if (waited == kStopTimeoutMs)
            kill(s_bwrap_pid, SIGKILL);
        struct timespec ten = {0, 10 * 1000 * 1000};
        nanosleep(&ten, nullptr); // the board process's own wait, host time
    }
    s_bwrap_pid = 0;
    s_init_pid = 0;
    close_info();
}

std::string pid_ns_of(pid_t pid) {
    char path[64], link[128];
    snprintf(path, sizeof path, "/proc/%d/ns/pid", static_cast<int>(pid));
    ssize_t n = readlink(path, link, sizeof link - 1);
    if (n <= 0)
        return "";
    link[n] = '\0';
    return link;
}

} // namespace

bool powered() { return s_powered; }
int boot_count() { return s_boot; }

void power_on() {
    if (s_powered || ending())
        return;
    time_board_works();
    ++s_boot;
    trace("boot", "\"n\":" + std::to_string(s_boot));
    if (empty_dir(root_dir() + "/tmp") < 0)
        error("cannot empty the board's /tmp in " + root_dir() + "/tmp");
    sys_reset();
    clock_power_on();
    init_programs_boot_begin();
    models_power_on();
    init_programs_boot_end();
    if (write_init_conf() < 0) {
        fail("cannot write the board's init configuration in " + run_dir() + ": " + strerror(errno));
        return;
    }
    if (spawn_sandbox() < 0) {
        fail("cannot start the board sandbox (bubblewrap); see " + log_dir() + "/init.log");
        models_power_off();
        return;
    }
    hold_power_on(s_init_pid);
    s_powered = true;
}

void power_cut(const char* event) {
    if (!s_powered)
        return;
    time_board_works();
    if (s_init_pid > 0)
        kill(s_init_pid, SIGKILL); // the namespace dies with its init
    wait_launcher();
    close_ctl();
    s_powered = false;
    hold_power_off();
    // Everything the programs sent was sent before the power went: it
    // comes before the power entry (the live view's lamps go dark there).
    trace_drain();
    if (event != nullptr)
        trace("power", "\"event\":" + json_str(event));
    models_power_off();
}

void power_event_now(const std::string& event) {
    if (event == "on") {
        power_on();
    } else if (event == "halt" || event == "off") {
        power_cut(event.c_str());
    } else if (event == "reboot" || event == "reset" || event == "watchdog") {
        if (!s_powered)
            return; // nothing runs that could restart
        power_cut(event.c_str());
        power_on();
    } else {
        error("unknown power event " + json_str(event));
    }
}

void power_event(const char* event) { s_pending.push_back(event != nullptr ? event : ""); }

void power_pending_run() {
    while (!s_pending.empty() && !ending()) {
        std::string e = s_pending.front();
        s_pending.pop_front();
        power_event_now(e);
    }
}

void signal_board(int sig, int except_pid) {
    if (!s_powered || s_init_pid <= 0)
        return;
    std::string ns = pid_ns_of(s_init_pid);
    if (ns.empty())
        return;
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return;
    while (struct dirent* e = readdir(d)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == s_init_pid || pid == except_pid)
            continue;
        // Only processes of this board's PID namespace: never the host's.
        if (pid_ns_of(static_cast<pid_t>(pid)) == ns)
            kill(static_cast<pid_t>(pid), sig);
    }
    closedir(d);
}

int board_exec(const std::string& name, const std::string& command_line) {
    if (!s_powered || command_line.find('\n') != std::string::npos || name.find_first_of("/\t\n") != std::string::npos)
        return -1;
    if (s_ctl_fd < 0)
        return -1;
    std::string line = name + "\t" + command_line + "\n";
    return write(s_ctl_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

void sandbox_reap() {
    if (s_bwrap_pid <= 0)
        return; // already reaped by power_cut
    int status;
    pid_t r = waitpid(s_bwrap_pid, &status, WNOHANG);
    if (r != s_bwrap_pid)
        return;
    s_bwrap_pid = 0;
    s_init_pid = 0;
    close_info();
    if (s_powered) {
        s_powered = false;
        hold_power_off();
        error("the board's init ended (status " + std::to_string(status) + "); see " + log_dir() + "/init.log");
        models_power_off();
    }
}

void sandbox_shutdown() {
    power_cut(nullptr);
    s_pending.clear();
}

} // namespace vb
