// mkdosfs: formatting a medium empties its folder. Takes a little board
// time, as a real format does, so that callers watching for the process
// can see it run.
#include <stdio.h>
#include <sys/stat.h>

#include "board/shim/shim.h"

namespace shim {
namespace {

constexpr unsigned kFormatMs = 2000;

int fail(const Args& a, const std::string& msg) {
    fprintf(stderr, "mkfs.fat: %s\n", msg.c_str());
    trace_tool(a, 1);
    return 1;
}

} // namespace

int tool_mkdosfs(const Args& a) {
    std::string dev;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& w = a[i];
        // Options with a value: -s -n -F -S -f -r -R -i -h -m -b -C -l -g
        if (w.size() == 2 && w[0] == '-' && std::string("snFSfrRihmbClg").find(w[1]) != std::string::npos) {
            ++i;
        } else if (!w.empty() && w[0] != '-' && dev.empty()) {
            dev = w;
        }
    }
    printf("mkfs.fat 4.2 (2021-01-31)\n");
    if (dev.empty())
        return fail(a, "no device specified.");
    struct stat st;
    if (stat(dev.c_str(), &st) < 0)
        return fail(a, "unable to open " + dev + ": No such file or directory");
    bool whole;
    const Medium* m = medium_of_device(dev, &whole);
    if (m == nullptr)
        return fail(a, "unable to open " + dev + ": the board formats only its card and flash");
    std::string state = medium_state(*m);
    if (state == "readonly")
        return fail(a, "unable to open " + dev + ": Read-only file system");
    board_sleep_ms(kFormatMs);
    if (wipe(*m) < 0)
        return fail(a, "unable to format " + dev);
    if (state == "corrupt")
        set_medium_state(*m, "good");
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
