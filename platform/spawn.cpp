// Tool runs with an argument vector: the program and its arguments reach
// the tool as they are, whatever characters a name read from outside holds.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "platform/platform.h"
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

} // namespace

int plat_spawn(const char* const argv[]) {
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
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
