// umount: takes a medium off its mount point (by mount point or device).
#include <stdio.h>

#include "board/fsutil.h"
#include "board/shim/shim.h"
#include "platform/platform.h"

namespace shim {

int tool_umount(const Args& a) {
    std::string target;
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].empty() && a[i][0] != '-')
            target = a[i];
    if (target.empty()) {
        fprintf(stderr, "umount: bad usage\n");
        trace_tool(a, 1);
        return 1;
    }
    MountTable table;
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
        if (it->dir != target && it->dev != target)
            continue;
        std::string link = mount_link(it->dir);
        plat_sync(); // what the unit wrote reaches the medium before it goes
        table.entries.erase(std::next(it).base());
        table.save();
        if (!link.empty())
            vb::make_link("/board/empty", link);
        trace_tool(a, 0);
        return 0;
    }
    fprintf(stderr, "umount: %s: not mounted.\n", target.c_str());
    trace_tool(a, 32);
    return 32;
}

} // namespace shim
