// vboard-init: the board's pid 1, as the recorder's init. Starts the
// programs of /board/init.conf in order (the models' helpers, then the
// controller), each with its output in /board/log/<name>.log and the
// working directory "/opt/nvcx"; starts the command lines the board sends
// on /board/init.ctl; reaps every process of the board and reports each
// exit as a `proc` trace entry.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "board/proto.h"
#include "platform/platform.h"

namespace {

const char* const kConf = VB_DIR "/init.conf";
const char* const kCtl = VB_DIR "/init.ctl";
const char* const kLogDir = VB_DIR "/log";
const char* const kWorkDir = "/opt/nvcx";

std::map<pid_t, std::string> s_started; // pid -> name, for the exit entries
std::string s_banner;                   // first line of each log in this boot

std::string json(const std::string& text) {
    std::string out(text.size() * 6 + 3, '\0');
    vb_json_str(&out[0], static_cast<unsigned>(out.size()), text.c_str());
    out.resize(strlen(out.c_str()));
    return out;
}

// Shell syntax in a line needs the shell to stay; a plain command line is
// exec'd by it, so the process carries the program's own name.
std::string shell_text(const std::string& line) {
    if (line.find_first_of(";&|<>()$`\"'\\*?[]{}~") != std::string::npos)
        return line;
    return "exec " + line;
}

// Programs of init.conf announce their own start (plat_init); command
// lines sent by the board do not, so init announces those.
void start(const std::string& name, const std::string& line, bool announce) {
    std::string log = std::string(kLogDir) + "/" + name + ".log";
    std::string text = shell_text(line);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "vboard-init: cannot start %s: %s\n", name.c_str(), strerror(errno));
        return;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            if (!s_banner.empty() && write(out, s_banner.data(), s_banner.size()) < 0) {
            }
            dup2(out, 1);
            dup2(out, 2);
        }
        if (chdir(kWorkDir) < 0)
            perror("vboard-init: chdir /opt/nvcx");
        execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    s_started[pid] = name;
    if (announce)
        vb_tracef("\"kind\":\"proc\",\"name\":%s,\"event\":\"start\",\"pid\":%d", json(name).c_str(),
                  static_cast<int>(pid));
}

// "name<TAB>command line" per line; a line "#boot N" names the boot.
void start_lines(const std::string& text, bool announce) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.compare(0, 6, "#boot ") == 0) {
            s_banner = "---- boot " + line.substr(6) + " ----\n";
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size())
            continue;
        std::string name = line.substr(0, tab);
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            continue;
        start(name, line.substr(tab + 1), announce);
    }
}

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

std::string comm_of(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "?";
    std::string name = read_all(fd);
    close(fd);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name.empty() ? "?" : name;
}

void reap() {
    for (;;) {
        siginfo_t si;
        memset(&si, 0, sizeof si);
        // Peek first: the name of an adopted process is readable only
        // while it is a zombie.
        if (waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) < 0 || si.si_pid == 0)
            return;
        pid_t pid = si.si_pid;
        auto it = s_started.find(pid);
        std::string name = it != s_started.end() ? it->second : comm_of(pid);
        int status = 0;
        if (waitpid(pid, &status, 0) < 0)
            return;
        if (it != s_started.end())
            s_started.erase(it);
        if (WIFSIGNALED(status))
            vb_tracef("\"kind\":\"proc\",\"name\":%s,\"event\":\"exit\",\"code\":%d,\"signal\":%d", json(name).c_str(),
                      128 + WTERMSIG(status), WTERMSIG(status));
        else
            vb_tracef("\"kind\":\"proc\",\"name\":%s,\"event\":\"exit\",\"code\":%d", json(name).c_str(),
                      WEXITSTATUS(status));
    }
}

} // namespace

int main() {
    if (getpid() != 1 || !plat_in_board()) {
        fprintf(stderr, "vboard-init: runs only as pid 1 of a virtual board\n");
        return 1;
    }
    sigset_t set;
    sigfillset(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr); // init takes no signal but SIGCHLD, read below
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    int sfd = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    int ctl = open(kCtl, O_RDWR | O_NONBLOCK | O_CLOEXEC); // never sees end-of-file
    int conf = open(kConf, O_RDONLY | O_CLOEXEC);
    if (sfd < 0 || conf < 0) {
        fprintf(stderr, "vboard-init: cannot set up: %s\n", strerror(errno));
        return 1;
    }
    std::string text = read_all(conf);
    close(conf);
    start_lines(text, false);

    std::string pending;
    for (;;) {
        pollfd fds[2] = {{sfd, POLLIN, 0}, {ctl, POLLIN, 0}};
        if (poll(fds, ctl >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            return 1;
        if (fds[0].revents) {
            signalfd_siginfo si;
            while (read(sfd, &si, sizeof si) > 0) {
            }
            reap();
        }
        if (ctl >= 0 && fds[1].revents) {
            char buf[4096];
            ssize_t n;
            while ((n = read(ctl, buf, sizeof buf)) > 0)
                pending.append(buf, static_cast<size_t>(n));
            size_t last = pending.rfind('\n');
            if (last != std::string::npos) {
                start_lines(pending.substr(0, last + 1), true);
                pending.erase(0, last + 1);
            }
            if (pending.size() > 65536)
                pending.clear();
        }
    }
}
