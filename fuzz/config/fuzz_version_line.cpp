// Any first line of a version file: tokens stay bounded, and a line judged
// current really leads the unit's versions.
#include <stdint.h>
#include <string.h>

#include <string>

#include "app/main.h"
#include "app/upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    VersionInfo info;
    ParseVersionLine(line.c_str(), &info);
    if (strlen(info.system) > 255 || strlen(info.micom) > 255)
        __builtin_trap();
    if (info.supply != 0 && info.supply != 12 && info.supply != 24)
        __builtin_trap();
    for (int supply24 = 0; supply24 <= 1; supply24++) {
        if (!VersionIsCurrent(&info, "v1.46", "v1.46", supply24))
            continue;
        if (info.system[0] == '\0' || strncmp(info.system, "v1.46", strlen(info.system)) != 0)
            __builtin_trap();
    }
    return 0;
}
