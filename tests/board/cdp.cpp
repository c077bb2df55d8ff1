/*
 * Runs a headless Chromium for tests and drives it over its remote-debugging pipe. start forks the
 * browser with fds 3 and 4 wired to two pipes, then creates a page target and attaches a flattened
 * session whose id is kept in session_. call writes a NUL-terminated JSON command with a rising id
 * and collects NUL-separated messages in buf_ until the one with that id arrives. evaluate, mouse
 * and screenshot are built on call. stop asks the browser to close, reaps it and kills its process
 * group; the destructor stops it and removes the temporary folder.
 */
#include "tests/board/cdp.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "board/jsonl.h"
#include "tests/board/harness.h"

namespace vbtest {
namespace {

// Each call waits at most this long, in host monotonic time, for its answer.
constexpr int kCallMs = 20000;
// Once this much unanswered input has piled up in buf_, call gives up as if the pipe had closed.
constexpr size_t kMaxMessage = 64 * 1024 * 1024;

long long mono_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Escapes only the quote, the backslash and newline, so only strings without other control
// characters come out as valid JSON; a"b becomes "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// An absent key and an empty value both give an empty string, which start and evaluate read as
// failure or absence.
std::string field(const std::string& object, const char* key) {
    std::string v;
    vb::json_field(object, key, v);
    return v;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Skips every character outside the alphabet, so padding and line breaks are ignored, and drops
// the fewer than 8 bits left at the end. "TWE=" gives 18 bits: the bytes 'M' and 'a', with 2 bits
// dropped.
std::string base64_decode(const std::string& text) {
    std::string out;
    unsigned bits = 0;
    int have = 0;
    for (char c : text) {
        int v = base64_value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out += static_cast<char>((bits >> have) & 0xff);
        }
    }
    return out;
}

} // namespace

Cdp::~Cdp() {
    stop();
    if (!dir_.empty())
        remove_tree(dir_);
}

// Adds at most the first 4000 characters of the browser's output to the last error.
std::string Cdp::log() const {
    return why_ + (dir_.empty() ? "" : "\nchromium's output:\n" + read_text(dir_ + "/chromium.log").substr(0, 4000));
}

int Cdp::start(const std::string& chromium, const std::string& url) {
    char tmpl[] = "/tmp/vb-browser-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        why_ = std::string("mkdtemp: ") + strerror(errno);
        return -1;
    }
    // Set before anything else can fail, so the destructor removes the folder even when start
    // fails later.
    dir_ = tmpl;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0) {
        why_ = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    std::vector<std::string> args = {chromium,
                                     "--headless=new",
                                     "--no-sandbox", // the tests run as root
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--mute-audio",
                                     "--hide-scrollbars",
                                     "--window-size=1400,860",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + dir_ + "/profile",
                                     "about:blank"};
    const std::string log = dir_ + "/chromium.log";
    pid_t pid = fork();
    if (pid < 0) {
        why_ = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (pid == 0) {
        setpgid(0, 0);                    // its helper processes go with it
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a crashed test leaves no browser behind
        int o = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (o >= 0) {
            dup2(o, 1);
            dup2(o, 2);
        }
        if (null >= 0)
            dup2(null, 0);
        // Out of the way first: a pipe may already sit at 3 or 4, where a
        // dup2 onto itself would keep its close-on-exec.
        int r = fcntl(in[0], F_DUPFD_CLOEXEC, 10);
        int w = fcntl(out[1], F_DUPFD_CLOEXEC, 10);
        // Chromium's pipe mode reads commands on fd 3 and writes answers on fd 4; dup2 clears
        // close-on-exec on these copies, while exec closes the copies at 10 and above.
        dup2(r, 3);
        dup2(w, 4);
        vbtest::exec_args(std::move(args));
    }
    // Closing the child's ends here lets an exited browser show as end of file on from_ and a
    // write error on to_.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    pid_ = pid;
    std::string r;
    // No session exists yet, so these two calls go to the browser itself.
    if (call("Target.createTarget", "{\"url\":" + quoted(url) + "}", r, false) < 0)
        return -1;
    std::string target = field(r, "targetId");
    if (call("Target.attachToTarget", "{\"targetId\":" + quoted(target) + ",\"flatten\":true}", r, false) < 0)
        return -1;
    session_ = field(r, "sessionId");
    return session_.empty() ? -1 : 0;
}

int Cdp::call(const std::string& method, const std::string& params, std::string& result, bool in_page) {
    if (pid_ <= 0)
        return -1;
    const int id = ++id_;
    std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":" + quoted(method) + ",\"params\":" + params;
    if (in_page)
        msg += ",\"sessionId\":" + quoted(session_);
    msg += "}";
    // Every message on the pipe, in either direction, ends with a NUL byte.
    msg.push_back('\0');
    for (size_t done = 0; done < msg.size();) {
        ssize_t n = write(to_, msg.data() + done, msg.size() - done);
        if (n <= 0) {
            why_ = method + ": the browser does not read its pipe";
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    const long long deadline = mono_ms() + kCallMs;
    for (;;) {
        size_t end;
        // Messages after the one answered stay in buf_ for later calls; those with other ids are
        // dropped as they come up.
        while ((end = buf_.find('\0')) != std::string::npos) {
            std::string m = buf_.substr(0, end);
            buf_.erase(0, end + 1);
            if (field(m, "id") != std::to_string(id))
                continue; // an event, or the answer to a call given up
            std::string err;
            if (vb::json_field(m, "error", err)) {
                why_ = method + ": " + err;
                return -1;
            }
            result = field(m, "result");
            return 0;
        }
        long long left = deadline - mono_ms();
        struct pollfd p = {from_, POLLIN, 0};
        // The time left is recomputed on each pass, so the 20 seconds cover all reads of one call,
        // not each read.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            why_ = method + ": no answer from the browser";
            return -1;
        }
        char chunk[65536];
        ssize_t n = read(from_, chunk, sizeof chunk);
        // The size is checked before appending, so buf_ may exceed the limit by one chunk.
        if (n <= 0 || buf_.size() > kMaxMessage) {
            why_ = method + ": the browser closed its pipe";
            return -1;
        }
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

int Cdp::evaluate(const std::string& expression, std::string& value) {
    std::string r;
    if (call("Runtime.evaluate", "{\"expression\":" + quoted(expression) + ",\"returnByValue\":true}", r) < 0)
        return -1;
    std::string remote = field(r, "result");
    value = field(remote, "value");
    return field(r, "exceptionDetails").empty() ? 0 : -1;
}

bool Cdp::mouse(int x, int y, int hold_ms) {
    std::string at = ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y);
    std::string r;
    if (call("Input.dispatchMouseEvent", "{\"type\":\"mouseMoved\"" + at + "}", r) < 0 ||
        call("Input.dispatchMouseEvent",
             "{\"type\":\"mousePressed\",\"button\":\"left\",\"buttons\":1,\"clickCount\":1" + at + "}", r) < 0)
        return false;
    // The hold is host time, and the calling thread blocks for it.
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    return call("Input.dispatchMouseEvent",
                "{\"type\":\"mouseReleased\",\"button\":\"left\",\"buttons\":0,\"clickCount\":1" + at + "}", r) == 0;
}

int Cdp::screenshot(const std::string& path) {
    std::string r;
    if (call("Page.captureScreenshot", "{\"format\":\"png\"}", r) < 0)
        return -1;
    std::string png = base64_decode(field(r, "data"));
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return -1;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // An empty decoded image counts as failure even when the file was written.
    return fclose(f) == 0 && ok && !png.empty() ? 0 : -1;
}

int Cdp::stop() {
    if (pid_ <= 0)
        return -1;
    std::string r;
    // The answer may never come because the browser exits first; the result is ignored and only
    // the exit is checked.
    call("Browser.close", "{}", r, false); // it may end before it answers
    int status = -1;
    const long long deadline = mono_ms() + 10000;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && mono_ms() < deadline)
        usleep(20000);
    // 0 only when the browser exited by itself within 10 seconds; a signal, a time-out or a
    // waitpid error all give -1.
    int result = done == pid_ && WIFEXITED(status) ? 0 : -1;
    kill(-pid_, SIGKILL); // whatever of its process group is left
    // When waiting timed out, the SIGKILL above ends it, and this blocking waitpid reaps it.
    if (done == 0)
        waitpid(pid_, &status, 0);
    close(to_);
    close(from_);
    to_ = from_ = -1;
    pid_ = -1;
    return result;
}

} // namespace vbtest
