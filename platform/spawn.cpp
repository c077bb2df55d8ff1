// Tool runs with an argument vector, and signals to single processes. The
// program and its arguments reach the tool as they are, whatever
// characters a name read from outside holds.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_common.h"
#if defined(DVR_PLATFORM_VBOARD)
#include "board/proto.h"
#endif

extern char** environ;

namespace {

#if defined(DVR_PLATFORM_VBOARD)
void trace_exec(const char* const argv[]) {
    std::string fields = "\"kind\":\"exec\",\"argv\":[";
    for (int i = 0; argv[i] != nullptr; i++) {
        char quoted[1024];
        vb_json_str(quoted, sizeof quoted, argv[i]);
        fields += i > 0 ? "," : "";
        fields += quoted;
    }
    fields += "]";
    vb_trace(fields.c_str());
}
#else
void trace_exec(const char* const*) {}
#endif

std::string joined(const char* const argv[]) {
    std::string text;
    for (int i = 0; argv[i] != nullptr; i++) {
        text += i > 0 ? " " : "";
        text += argv[i];
    }
    return text;
}

// Whether the call may start the program; *result is the call's result
// when not.
bool may_start(const char* call, const char* kind, const char* const argv[], int* result) {
    if (argv == nullptr || argv[0] == nullptr) {
        *result = -1;
        return false;
    }
    return plat_may_act(call, kind, joined(argv).c_str(), result) != 0;
}

} // namespace

int plat_spawn(const char* const argv[]) {
    int result;
    if (!may_start("plat_spawn", "exec", argv, &result))
        return result;
    trace_exec(argv);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int plat_spawn_nowait(const char* const argv[]) {
    int result;
    if (!may_start("plat_spawn_nowait", "spawn", argv, &result))
        return result;
    // As fork and exec: a program that cannot be executed still gives a
    // child, which ends at once with status 127.
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    return static_cast<int>(pid);
}

int plat_kill(int pid, int sig) {
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    char text[32];
    snprintf(text, sizeof text, "%d %d", pid, sig);
    int result;
    if (!plat_may_act("plat_kill", "kill", text, &result))
        return result;
    return kill(pid, sig);
}
