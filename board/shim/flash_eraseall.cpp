// flash_eraseall: erasing a flash partition empties its folder and mends
// a corrupt one; a bad partition stays bad.
#include <stdio.h>

#include "board/shim/shim.h"

namespace shim {

constexpr unsigned kEraseMs = 500;

int tool_flash_eraseall(const Args& a) {
    std::string dev;
    for (size_t i = 1; i < a.size(); ++i)
        if (!a[i].empty() && a[i][0] != '-')
            dev = a[i];
    bool whole;
    const Medium* m = medium_of_device(dev, &whole);
    if (m == nullptr || std::string(m->name) == "sd" || dev.compare(0, 8, "/dev/mtd") != 0 ||
        dev.compare(0, 13, "/dev/mtdblock") == 0) {
        fprintf(stderr, "flash_eraseall: %s: unable to open the MTD device\n", dev.c_str());
        trace_tool(a, 1);
        return 1;
    }
    board_sleep_ms(kEraseMs);
    wipe(*m);
    if (medium_state(*m) == "corrupt")
        set_medium_state(*m, "good");
    printf("Erasing 128 Kibyte @ 0 -- 100 %% complete.\n");
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
