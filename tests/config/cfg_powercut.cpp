// cfg_powercut: runs on the board in the controller's place and saves the
// settings without end, alternating the two writers (the NAND copy alone,
// and the commit), each save a record derived from a generation number.
// After every power-up it first loads the NAND copy as the controller
// does and reports what it found: {"kind":"cfgcut","loaded":...,"gen":G,
// "done":D}, D being the last generation whose save had returned before
// the cut (kept in the board folder, which the cut does not touch; 1000
// before the first).
//   loaded: "none" (no copy yet, G = 1000), "record" (a whole record of
//   generation G), "defaults" (the copy was not taken), "mixed" (a record
//   that no save wrote)
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cfg_export.h"
#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "board/proto.h"
#include "platform/platform.h"

namespace {

const char* const kDoneFile = VB_DIR "/cfgcut.done";
const char* const kSavingFlag = VB_DIR "/saving";
constexpr int32_t kFirstGeneration = 1000;

// The record a save of generation `gen` writes: every word that differs
// between saves carries the generation, so a mixture cannot pass.
void record_of(SystemConfig* cfg, int32_t gen) {
    SystemCfgDefaults(cfg);
    cfg->eventNum = gen;
    cfg->motionNum = gen;
    cfg->manualNum = gen;
    cfg->quality = 1 + gen % 3;
    cfg->sensitivityDrive = 1 + gen % 10;
    cfg->reserved152 = gen ^ 0x5a5a5a5a;
}

int32_t read_done(void) {
    int32_t gen = kFirstGeneration;
    int fd = open(kDoneFile, O_RDONLY);
    if (fd >= 0) {
        if (read(fd, &gen, sizeof gen) != (ssize_t)sizeof gen)
            gen = kFirstGeneration;
        close(fd);
    }
    return gen;
}

const char* classify(const SystemConfig* cfg, int stored) {
    if (stored < 0)
        return "none";
    SystemConfig expected;
    record_of(&expected, cfg->eventNum);
    if (cfg->eventNum >= kFirstGeneration && memcmp(cfg, &expected, sizeof expected) == 0)
        return "record";
    SystemCfgDefaults(&expected);
    return memcmp(cfg, &expected, sizeof expected) == 0 ? "defaults" : "mixed";
}

} // namespace

int main(int, char**) {
    plat_init("cfg_powercut");
    EnvData env{};
    env.cfg = static_cast<SystemConfig*>(calloc(1, sizeof(SystemConfig)));
    SystemCfgDefaults(env.cfg);
    if (MountFlashPartitions(&env) < 0) {
        vb_tracef("\"kind\":\"cfgcut\",\"error\":\"flash\"");
        return 1;
    }
    mkdir("/mnt/nand/system", 0755);
    mkdir("/mnt/nand/system/qm7", 0755);

    int stored = ReadSystemCfgFromNand(&env);
    const char* loaded = classify(env.cfg, stored);
    int32_t gen = strcmp(loaded, "record") == 0 ? env.cfg->eventNum : kFirstGeneration;
    vb_tracef("\"kind\":\"cfgcut\",\"loaded\":\"%s\",\"gen\":%d,\"done\":%d", loaded, gen, read_done());

    // What this start loaded is the base of the next report.
    int doneFd = open(kDoneFile, O_WRONLY | O_CREAT, 0644);
    if (pwrite(doneFd, &gen, sizeof gen, 0) != (ssize_t)sizeof gen)
        return 1;
    close(open(kSavingFlag, O_WRONLY | O_CREAT, 0644));
    for (;;) {
        gen++;
        record_of(env.cfg, gen);
        if (gen % 2 != 0)
            WriteSystemCfgToNand(&env, 1);
        else
            {
            const RecModeRecord recMode = env.recMode.load();
            SaveCfgData(env.cfg, &recMode);
        }
        if (pwrite(doneFd, &gen, sizeof gen, 0) != (ssize_t)sizeof gen)
            return 1;
    }
}
