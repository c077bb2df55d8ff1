// A stored NAND record of any length and contents: the loader takes at most
// the record, takes nothing from a record of another version, and the
// check leaves only allowed values.
#include <stdint.h>
#include <string.h>

#include "app/system_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SystemConfig cfg, before;
    SystemCfgDefaults(&cfg);
    before = cfg;
    int taken = LoadSystemCfgRecord(&cfg, data, size);
    if (!taken && memcmp(&cfg, &before, sizeof cfg) != 0)
        __builtin_trap();
    if (taken && (size < 8 || cfg.recordVersion != SYSTEM_CFG_VERSION))
        __builtin_trap();
    // What the check leaves is allowed throughout: a second check changes
    // nothing.
    SystemCfgCheck(&cfg);
    if (SystemCfgCheck(&cfg) != 0)
        __builtin_trap();
    return 0;
}
