/*
 * Runs vboard as a forked child on a temporary folder and lets a test follow its trace while it
 * runs. Board::start writes the scenario to a file, forks with a pipe on the child's standard
 * input and sends its output to output.txt. read_trace reads trace.jsonl incrementally from
 * offset_, keeps an unfinished last line in partial_ and appends complete lines to seen_, which
 * wait_for, wait_count, position and entries all share. wait_for, wait_exit and stop reap the
 * child into status_, and the destructor stops it, checks the logs for sanitizer reports and only
 * then removes the folder.
 */
#include "tests/board/harness.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/jsonl.h"

namespace vbtest {
namespace {

// Pause between polls of the trace and of the child's status in wait_for, wait_exit and stop.
constexpr int kPollMs = 10;
// How long stop waits after SIGTERM before it sends SIGKILL.
constexpr int kStopGraceMs = 5000;

// Monotonic, so a change of the wall clock cannot move a deadline; e.g. tv_sec 3 and tv_nsec
// 250000000 give 3250.
int64_t mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Splits milliseconds for timespec: 1500 gives {1, 500000000}.
void pause_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The "e" flag opens the file close-on-exec, so a forked vboard does not inherit it; a short write
// or a failing fclose both give -1.
int write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "we");
    if (f == nullptr)
        return -1;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok ? 0 : -1;
}

// Called by nftw; with FTW_DEPTH a folder's contents come before the folder, so each remove()
// meets an already emptied folder, and a nonzero return stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Shell-style status: the exit code, or 128 plus the signal (SIGTERM, 15, gives 143); -1 for any
// other status.
int decode_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// An absent field and an empty one both give ""; has() tells them apart.
std::string Entry::get(const std::string& key) const {
    std::string value;
    return vb::json_field(line, key, value) ? value : "";
}

bool Entry::has(const std::string& key) const {
    std::string value;
    return vb::json_field(line, key, value);
}

// The whole text must parse: "46" gives 46, while "4x", "" or a missing key give `absent`.
long long Entry::num(const std::string& key, long long absent) const {
    std::string value;
    if (!vb::json_field(line, key, value) || value.empty())
        return absent;
    char* end;
    long long n = strtoll(value.c_str(), &end, 10);
    return *end == '\0' ? n : absent;
}

// An empty kind accepts every kind; each field must be present and equal as text, so an empty list
// checks the kind alone.
bool matches(const Entry& e, const std::string& kind, const std::vector<Match>& fields) {
    if (!kind.empty() && e.kind() != kind)
        return false;
    for (const Match& m : fields)
        if (!e.has(m.key) || e.get(m.key) != m.value)
            return false;
    return true;
}

// Starts at from + 1, so the default of -1 scans from the first entry.
long find_after(const std::vector<Entry>& all, const std::string& kind, const std::vector<Match>& fields, long from) {
    for (size_t i = static_cast<size_t>(from + 1); i < all.size(); ++i)
        if (matches(all[i], kind, fields))
            return static_cast<long>(i);
    return -1;
}

// VBOARD_BIN_DIR is defined at build time.
std::string bin_dir() { return VBOARD_BIN_DIR; }

namespace {

// DVR_BOARD_ARCH=armel runs the unit's programs of every board of a test
// program from the ARM build (vboard --arch armel; make armel builds it
// beside this build tree). Without that build the tests are skipped, unless
// DVR_REQUIRE_ARMEL says that make test built it.
// The emulator runs the ARM programs several times slower than the PC
// programs run; their boards run board time that much slower, so that the
// programs keep the pace against board time that the tests expect.
constexpr double kArmelSlowdown = 4;

// "" when the variable is unset.
std::string board_arch() {
    const char* a = getenv("DVR_BOARD_ARCH");
    return a != nullptr ? a : "";
}

// When the ARM build is required, its absence is not skipped here and shows up as failing starts
// instead.
class ArchEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (board_arch() != "armel" || getenv("DVR_REQUIRE_ARMEL") != nullptr)
            return;
        // bin_dir() is the build's bin folder, so ../../build-armel/bin sits beside the build
        // tree.
        const std::string dvrctl = bin_dir() + "/../../build-armel/bin/dvrctl";
        if (access(dvrctl.c_str(), R_OK) < 0)
            GTEST_SKIP() << "no ARM build at " << dvrctl << " (make armel)";
    }
};
::testing::Environment* const s_arch_env = ::testing::AddGlobalTestEnvironment(new ArchEnvironment);

} // namespace

// Reads 4 KiB at a time until fread gives 0.
std::string read_text(const std::string& path) {
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return "";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// The strings are taken by value so that argv can point into buffers that stay alive and writable;
// execv returns only on failure, and _exit then leaves without running the forked test's exit
// handlers.
void exec_args(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// FTW_PHYS never follows links, FTW_MOUNT stays on one file system and 16 bounds nftw's open
// descriptors; an empty path, as left by a failed mkdtemp, removes nothing.
void remove_tree(const std::string& path) {
    if (!path.empty())
        nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// mkdtemp needs a writable buffer ending in XXXXXX; when it fails dir_ stays empty and start()
// refuses with -1.
Board::Board() {
    signal(SIGPIPE, SIG_IGN); // act() on a board that has ended fails, not kills
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vbtest-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
        dir_ = buf.data();
        root_ = dir_ + "/root";
    }
}

// The board is stopped first so its logs are complete, and they are checked before the folder
// holding them is removed.
Board::~Board() {
    stop();
    check_sanitizers();
    remove_tree(dir_);
}

// Each line holding any mark is kept once (the break), with a newline added; a last line without a
// newline is checked too.
std::string sanitizer_lines(const std::string& log) {
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                         "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "runtime error:"};
    std::string found;
    size_t at = 0;
    while (at < log.size()) {
        size_t nl = log.find('\n', at);
        if (nl == std::string::npos)
            nl = log.size();
        const std::string line = log.substr(at, nl - at);
        for (const char* mark : kMarks)
            if (line.find(mark) != std::string::npos) {
                found += line + "\n";
                break;
            }
        at = nl + 1;
    }
    return found;
}

// Only the logs with findings are listed, each under its file name and a colon.
std::string Board::sanitizer_reports() const {
    std::string all;
    DIR* d = opendir((root_ + "/log").c_str());
    if (d == nullptr)
        return all;
    while (struct dirent* e = readdir(d)) {
        // Skips "." and ".." as well as hidden files.
        if (e->d_name[0] == '.')
            continue;
        const std::string found = sanitizer_lines(read_text(root_ + "/log/" + e->d_name));
        if (!found.empty())
            all += std::string(e->d_name) + ":\n" + found;
    }
    closedir(d);
    return all;
}

// checked_ keeps a report from failing a second time when start and the destructor both see the
// same text; a changed text fails again and includes the older lines.
void Board::check_sanitizers() {
    const std::string reports = sanitizer_reports();
    if (!reports.empty() && reports != checked_)
        ADD_FAILURE() << "sanitizer reports in the board's logs (" << root_ << "/log):\n" << reports;
    checked_ = reports;
}

// Refuses with -1 without a temporary folder or while a board is still running.
int Board::start(const std::string& scenario, double speed, const std::vector<std::string>& extra) {
    if (dir_.empty() || pid_ > 0)
        return -1;
    check_sanitizers(); // an earlier run's logs, before a fresh root drops them
    // Under armel a requested speed of 20 becomes 5.
    if (board_arch() == "armel")
        speed /= kArmelSlowdown;
    std::vector<std::string> args = {bin_dir() + "/vboard", "--root", root_, "--speed", std::to_string(speed)};
    if (!board_arch().empty()) {
        args.push_back("--arch");
        args.push_back(board_arch());
    }
    // "--keep" only suppresses --fresh and is not passed on to vboard.
    bool keep = false;
    for (const std::string& a : extra) {
        if (a == "--keep")
            keep = true;
        else
            args.push_back(a);
    }
    if (!keep)
        args.push_back("--fresh");
    if (!scenario.empty()) {
        std::string path = dir_ + "/scenario.txt";
        if (write_text(path, scenario) < 0)
            return -1;
        args.push_back("--scenario");
        args.push_back(path);
    }
    unlink((root_ + "/trace.jsonl").c_str()); // never read an earlier run's trace
    // Trace reading starts over, so the positions of the new run count from 0.
    offset_ = 0;
    partial_.clear();
    seen_.clear();
    status_ = -1;
    std::string out = dir_ + "/output.txt";
    // O_CLOEXEC keeps the parent's write end out of vboard; dup2 onto descriptor 0 gives the child
    // a copy without that flag, so stdin survives the exec.
    int input[2];
    if (pipe2(input, O_CLOEXEC) < 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(input[0]);
        close(input[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // a crashed test leaves no board behind
        // O_APPEND keeps the output of every run of this Board in one file; if the open fails, the
        // child keeps the test's own stdout and stderr.
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(input[0], 0);
        if (o >= 0) {
            dup2(o, 1);
            dup2(o, 2);
        }
        exec_args(std::move(args));
    }
    // The parent drops the read end, so that closing input_ in stop() gives vboard end of file on
    // its prompt.
    close(input[0]);
    input_ = input[1];
    pid_ = pid;
    return 0;
}

// With SIGPIPE ignored, a write to a board that has ended returns -1 instead of killing the test.
int Board::act(const std::string& action) {
    if (input_ < 0 || pid_ <= 0)
        return -1;
    std::string line = action + "\n";
    // A partial write counts as failure.
    return write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

// Reopened on each call and read with pread from offset_, so only new bytes are read; text after
// the last newline waits in partial_ until its line is finished.
void Board::read_trace() {
    int fd = open((root_ + "/trace.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[65536];
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(offset_))) > 0) {
        offset_ += static_cast<size_t>(n);
        partial_.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
        seen_.push_back(Entry{partial_.substr(0, nl)});
        partial_.erase(0, nl + 1);
    }
}

// checked only moves forward, so within one call each entry is tested once however many polls it
// takes.
bool Board::wait_for(const std::string& kind, const std::vector<Match>& fields, int timeout_ms, Entry* out,
                     size_t after) {
    int64_t deadline = mono_ms() + timeout_ms;
    size_t checked = after;
    for (;;) {
        read_trace();
        for (; checked < seen_.size(); ++checked)
            if (matches(seen_[checked], kind, fields)) {
                if (out != nullptr)
                    *out = seen_[checked];
                return true;
            }
        // The deadline is checked after a scan, so a timeout of 0 still looks at what is already
        // there.
        if (mono_ms() >= deadline)
            return false;
        // The child is reaped here so that a run that ended ends the wait: after reaping, one more
        // pass reads the final trace before giving up.
        if (pid_ > 0) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = decode_status(status);
                pid_ = -1;
                continue; // one more read: the trace is complete now
            }
        } else if (checked >= seen_.size()) {
            read_trace();
            if (checked >= seen_.size())
                return false; // the run is over and nothing more will come
        }
        pause_ms(kPollMs);
    }
}

// Entries are compared by their text, so of two identical lines the first one's position is
// returned.
size_t Board::position(const Entry& e) {
    read_trace();
    size_t at = 0;
    while (at < seen_.size() && seen_[at].line != e.line)
        ++at;
    return at;
}

// One deadline covers every match, and each wait_for gets the time left, clamped to 0. With count
// 2, after 0 and matches at 3 and 7, next becomes 4 and then 8, and *end is 8.
bool Board::wait_count(const std::string& kind, const std::vector<Match>& fields, size_t count, int timeout_ms,
                       size_t after, size_t* end) {
    const int64_t deadline = mono_ms() + timeout_ms;
    size_t next = after;
    for (size_t found = 0; found < count; ++found) {
        const int64_t left = deadline - mono_ms();
        if (!wait_for(kind, fields, static_cast<int>(left > 0 ? left : 0), nullptr, next))
            return false;
        // wait_for returned true, so seen_ holds a match at or after next, and that match ends
        // this scan.
        while (!matches(seen_[next], kind, fields))
            ++next;
        ++next;
    }
    if (end != nullptr)
        *end = next;
    return true;
}

// Returns the recorded status_ at once when the child was already reaped; a timeout kills it
// through stop() and gives -1 whatever its status.
int Board::wait_exit(int timeout_ms) {
    int64_t deadline = mono_ms() + timeout_ms;
    while (pid_ > 0) {
        int status;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(status);
            pid_ = -1;
            break;
        }
        if (mono_ms() >= deadline) {
            stop();
            return -1;
        }
        pause_ms(kPollMs);
    }
    // Reads the trace once more after the exit, so entries() then holds the whole trace.
    read_trace();
    return status_;
}

// Closing the input first gives an interactive vboard end of file; with no child it returns the
// last status, -1 if none ever ran.
int Board::stop() {
    if (input_ >= 0)
        close(input_);
    input_ = -1;
    if (pid_ <= 0)
        return status_;
    kill(pid_, SIGTERM);
    int64_t deadline = mono_ms() + kStopGraceMs;
    int status;
    // After SIGTERM the child has 5 s to end, then SIGKILL and a blocking wait.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (mono_ms() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        pause_ms(kPollMs);
    }
    status_ = decode_status(status);
    pid_ = -1;
    read_trace();
    return status_;
}

// Returns a copy, so later reads do not change what the caller holds.
std::vector<Entry> Board::entries() {
    read_trace();
    return seen_;
}

std::vector<Entry> Board::entries(const std::string& kind) {
    std::vector<Entry> out;
    for (const Entry& e : entries())
        if (e.kind() == kind)
            out.push_back(e);
    return out;
}

// "" when the program has no log.
std::string Board::log(const std::string& program) const { return read_text(root_ + "/log/" + program + ".log"); }

std::string Board::output() const { return read_text(dir_ + "/output.txt"); }

} // namespace vbtest
