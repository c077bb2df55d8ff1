// fsck.vfat: a check of the card finds nothing to repair; the trace
// records that it ran.
#include <stdio.h>
#include <sys/stat.h>

#include "board/shim/shim.h"

namespace shim {

constexpr unsigned kCheckMs = 500;

int tool_fsck_vfat(const Args& a) {
    std::string dev;
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].empty() && a[i][0] != '-')
            dev = a[i];
    printf("fsck.fat 4.2 (2021-01-31)\n");
    struct stat st;
    if (dev.empty() || stat(dev.c_str(), &st) < 0) {
        fprintf(stderr, "open: No such file or directory\n");
        trace_tool(a, 6);
        return 6;
    }
    board_sleep_ms(kCheckMs);
    printf("Checking we can access the last sector of the filesystem\n");
    printf("%s: no errors found\n", dev.c_str());
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
