// The board's shim program: one binary, called through links named after
// the tools it replaces ("/board/shims/mount" ...), which stand first in
// the board's PATH. Also callable as "vboard-shim TOOL ARGS...".
#include <stdio.h>
#include <string.h>

#include "board/shim/shim.h"
#include "platform/platform.h"

namespace {

struct Tool {
    const char* name;
    int (*run)(const shim::Args&);
};

const Tool kTools[] = {
    {"mount", shim::tool_mount},
    {"umount", shim::tool_umount},
    {"mkdosfs", shim::tool_mkdosfs},
    {"mkfs.vfat", shim::tool_mkdosfs},
    {"fsck.vfat", shim::tool_fsck_vfat},
    {"flash_eraseall", shim::tool_flash_eraseall},
    {"hwclock", shim::tool_hwclock},
    {"halt", shim::tool_halt},
    {"poweroff", shim::tool_poweroff},
    {"reboot", shim::tool_reboot},
    {"aplay", shim::tool_aplay},
    {"amixer", shim::tool_amixer},
    {"sync", shim::tool_sync},
};

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

int main(int argc, char** argv) {
    const char* name = argc > 0 ? base_name(argv[0]) : "vboard-shim";
    int first = 0;
    if (strcmp(name, "vboard-shim") == 0) {
        if (argc < 2) {
            fprintf(stderr, "usage: vboard-shim TOOL [ARGS...]\n");
            return 2;
        }
        name = base_name(argv[1]);
        first = 1;
    }
    // Outside a board the paths below "/board" are not the board's: refuse.
    if (!plat_in_board()) {
        fprintf(stderr, "%s: this is the virtual board's %s; it runs only inside a board\n", name, name);
        return 1;
    }
    shim::Args args(argv + first, argv + argc);
    args[0] = name;
    for (const Tool& t : kTools)
        if (strcmp(t.name, name) == 0)
            return t.run(args);
    fprintf(stderr, "vboard-shim: no tool named %s\n", name);
    return 127;
}
