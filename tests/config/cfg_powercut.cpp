// cfg_powercut: runs on the board in the controller's place, for the power
// cut campaigns. Every power-up makes the controller's configuration start
// (flash, card check, then LoadSystemConf: the NAND copy, the card's
// overrides, the card's files), checks what it left, reports it, and then
// changes the settings without end, in turn through
//   - the NAND save alone (WriteSystemCfgToNand),
//   - the commit (systemcfgsavetmp, then systemcfgsave: NAND, then the
//     card's text),
//   - an import: override files placed on the card as a PC would (each
//     whole and flushed), then ImportSystemCfg,
// while the board cuts the power at random moments, from the start on
// ("/board/saving" is created before the configuration start).
//
// What each start must show, from what the program had done before the
// cut (kept in the board folder, which a cut does not touch):
//   - settings: those of the last change that returned ("old"), or those
//     of the change the cut interrupted ("new"); an interrupted import may
//     have reached the settings file by file, but an override file that
//     was placed whole is never lost;
//   - the card's "setting.dat" and "setup.cfg" hold exactly what the
//     settings in use give, and the NAND copy is the settings in use;
//   - no override file is left on the card.
// Also, before the start mends anything: the card's two files read as
// their formats (a cut never leaves them empty or torn).
// Reported as {"kind":"cfgcut","settings":"old|new|lost|mixed",
// "cut":"whole|torn","card":"ok|bad","nand":"ok|bad","placed":P,"lost":L,
// "left":F,"gen":G}.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "app/cfg_export.h"
#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {

const char* const kStateFile = VB_DIR "/cfgcut.state";
const char* const kSavingFlag = VB_DIR "/saving";
constexpr int32_t kFirstGeneration = 1002; // the first change is a commit

enum Op { OP_NAND = 0, OP_COMMIT = 1, OP_IMPORT = 2 };

// The override files an import places, each changing one field to a value
// that differs from the record the import starts from.
struct Placed {
    const char* file;
    int32_t SystemConfig::*field;
    int32_t (*value)(int32_t gen);
};
const std::array<Placed, 5> kPlaced = {{
    {"setqualityvalue.dat", &SystemConfig::quality, [](int32_t g) { return 1 + (g + 1) % 3; }},
    {"setbrightvalue.dat", &SystemConfig::brightness, [](int32_t g) { return 1 + (g + 3) % 7; }},
    {"setcontrastvalue.dat", &SystemConfig::contrast, [](int32_t g) { return 1 + g % 3; }},
    {"settimeoffvalue.dat", &SystemConfig::timeOff, [](int32_t g) { return g % 8; }},
    {"setsecurityvalue.dat", &SystemConfig::security, [](int32_t g) { return 2 + g % 2; }},
}};

// What the program had done, kept across cuts.
struct State {
    SystemConfig old;  // the settings of the last change that returned
    int32_t gen;       // last generation used
    int32_t pending;   // generation of the change under way, 0 none
    int32_t placing;   // import: files whose placing began (bit per kPlaced)
    int32_t placed;    // import: files placed whole and flushed
    int32_t cardFiles; // a start has written the card's two files
};

// The record a save of generation `gen` writes: fields of every kind
// change with the generation, so a mixture cannot pass.
void record_of(SystemConfig* cfg, int32_t gen) {
    SystemCfgDefaults(cfg);
    cfg->quality = 1 + gen % 3;
    cfg->sensitivityDrive = 1 + gen % 10;
    cfg->brightness = 1 + gen % 7;
    cfg->reserved124 = gen;
    cfg->reserved128 = gen ^ 0x5a5a5a5a;
    cfg->reserved152 = ~gen;
}

bool same(const SystemConfig& a, const SystemConfig& b) { return memcmp(&a, &b, sizeof a) == 0; }

int s_stateFd = -1;

void save_state(const State& s) {
    if (pwrite(s_stateFd, &s, sizeof s, 0) != (ssize_t)sizeof s)
        _exit(1);
}

State load_state(void) {
    State s;
    memset(&s, 0, sizeof s);
    if (pread(s_stateFd, &s, sizeof s, 0) != (ssize_t)sizeof s) {
        memset(&s, 0, sizeof s);
        SystemCfgDefaults(&s.old);
        s.gen = kFirstGeneration;
    }
    return s;
}

std::string read_all(const char* path) {
    std::string out;
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return "\x01missing";
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Whether the card's text reads as its format: the 24 lines, in order,
// each with a number.
bool text_whole(const std::string& text) {
    SystemConfig any;
    SystemCfgDefaults(&any);
    char model[1024];
    int len = FormatSettingText(&any, model, sizeof model);
    size_t at = 0, m = 0;
    for (int line = 0; line < 24; line++) {
        size_t colon = std::string(model, (size_t)len).find(" : ", m);
        std::string name(model + m, colon + 3 - m);
        if (text.compare(at, name.size(), name) != 0)
            return false;
        at += name.size();
        size_t digits = at;
        if (digits < text.size() && text[digits] == '-')
            digits++;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            digits++;
        if (digits == at || digits >= text.size() || text[digits] != '\n')
            return false;
        at = digits + 1;
        m = std::string(model, (size_t)len).find('\n', m) + 1;
    }
    return at == text.size();
}

// Whether the PC file reads as its format: its length and fixed header.
bool image_whole(const std::string& image) {
    uint8_t model[SETUP_CFG_SIZE];
    SystemConfig any;
    SystemCfgDefaults(&any);
    BuildSetupCfg(&any, 1, model);
    return image.size() == SETUP_CFG_SIZE && memcmp(image.data(), model, 52) == 0 &&
           memcmp(image.data() + 228, model + 228, SETUP_CFG_SIZE - 228) == 0;
}

// What a cut left on the card, before the start mends anything: the two
// files whole (old or new, never torn), once a start had written them.
bool card_whole_after_cut(const State& s) {
    if (!s.cardFiles)
        return true;
    return text_whole(read_all("/mnt/mmc/setting/setting.dat")) && image_whole(read_all("/mnt/mmc/setting/setup.cfg"));
}

// The settings a start loaded, against what the state allows.
struct Verdict {
    const char* settings;
    int lost = 0; // override files placed whole whose value is not in use
};

Verdict judge(const State& s, const SystemConfig& now) {
    Verdict v{"mixed"};
    if (same(now, s.old))
        v.settings = "old";
    if (s.pending != 0 && s.pending % 3 != OP_IMPORT) {
        SystemConfig rec;
        record_of(&rec, s.pending);
        if (same(now, rec))
            v.settings = "new";
    }
    if (s.pending != 0 && s.pending % 3 == OP_IMPORT) {
        // File by file: the old value or the override's, and the
        // override's for a file placed whole.
        SystemConfig expect = s.old;
        for (size_t i = 0; i < kPlaced.size(); i++) {
            const Placed& p = kPlaced[i];
            int32_t ov = p.value(s.pending);
            bool taken = now.*p.field == ov;
            if ((s.placed >> i) & 1)
                v.lost += !taken;
            if (((s.placing >> i) & 1) && taken)
                expect.*p.field = ov;
        }
        if (same(now, expect) && !same(now, s.old))
            v.settings = "new";
    }
    SystemConfig defaults;
    SystemCfgDefaults(&defaults);
    if (strcmp(v.settings, "mixed") == 0 && same(now, defaults))
        v.settings = "lost";
    return v;
}

void check_start(EnvData* env, const State& s, bool whole, int bootGen) {
    Verdict v = judge(s, *env->cfg);
    char text[1024];
    int len = FormatSettingText(env->cfg, text, sizeof text);
    uint8_t image[SETUP_CFG_SIZE];
    BuildSetupCfg(env->cfg, env->securityLed, image);
    bool card = FileHolds("/mnt/mmc/setting/setting.dat", text, (size_t)len) &&
                FileHolds("/mnt/mmc/setting/setup.cfg", image, sizeof image);
    // Without a stored copy the next start takes the defaults.
    SystemConfig defaults;
    SystemCfgDefaults(&defaults);
    bool nand = FileHolds(SYSTEM_CFG_FILE, env->cfg, sizeof(SystemConfig)) ||
                (access(SYSTEM_CFG_FILE, F_OK) != 0 && same(*env->cfg, defaults));
    // Override files placed whole by an import the cut interrupted: each
    // must be in use now.
    int placed = s.pending != 0 && s.pending % 3 == OP_IMPORT ? __builtin_popcount((unsigned)s.placed) : 0;
    int left = 0;
    for (int i = 0; i < SystemCfgOverrideCount(); i++) {
        std::string p = std::string("/mnt/mmc/setting/") + SystemCfgOverrideFile(i);
        left += access(p.c_str(), F_OK) == 0;
    }
    vb_tracef("\"kind\":\"cfgcut\",\"settings\":\"%s\",\"cut\":\"%s\",\"card\":\"%s\",\"nand\":\"%s\","
              "\"placed\":%d,\"lost\":%d,\"left\":%d,\"gen\":%d",
              v.settings, whole ? "whole" : "torn", card ? "ok" : "bad", nand ? "ok" : "bad", placed, v.lost, left,
              bootGen);
}

// Places the override files of an import of generation `gen` whole and
// flushed, as a PC writing the card would, noting each in the state.
void place_overrides(State& s, int32_t gen) {
    for (size_t i = 0; i < kPlaced.size(); i++) {
        s.placing |= 1 << i;
        save_state(s);
        uint8_t byte = (uint8_t)kPlaced[i].value(gen);
        std::string p = std::string("/mnt/mmc/setting/") + kPlaced[i].file;
        if (WriteFileAtomic(p.c_str(), &byte, 1) == 0) {
            s.placed |= 1 << i;
            save_state(s);
        }
    }
}

void change(EnvData* env, State& s) {
    int32_t gen = ++s.gen;
    s.pending = gen;
    s.placing = s.placed = 0;
    save_state(s);
    switch (gen % 3) {
    case OP_NAND:
        record_of(env->cfg, gen);
        WriteSystemCfgToNand(env, 1);
        break;
    case OP_COMMIT:
        record_of(env->cfg, gen);
        systemcfgsavetmp(env);
        systemcfgsave(env);
        break;
    case OP_IMPORT:
        place_overrides(s, gen);
        ImportSystemCfg(env);
        break;
    }
    s.old = *env->cfg;
    s.pending = 0;
    save_state(s);
}

} // namespace

int main(int, char**) {
    plat_init("cfg_powercut");
    EnvData env{};
    env.cfg = static_cast<SystemConfig*>(calloc(1, sizeof(SystemConfig)));
    env.battery.store(SupplyRecord{12, 6, 0});
    s_stateFd = open(kStateFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (s_stateFd < 0)
        return 1;
    State s = load_state();

    // The controller's configuration start (InitSystemConf), with the cuts
    // armed once the storage is ready.
    SystemCfgDefaults(env.cfg);
    env.securityLed = 1;
    env.timeOffIdx = 8;
    env.bootPartition = 1;
    if (MountFlashPartitions(&env) < 0) {
        vb_tracef("\"kind\":\"cfgcut\",\"error\":\"flash\"");
        return 1;
    }
    mkdir("/mnt/nand/system", 0755);
    mkdir("/mnt/nand/system/qm7", 0755);
    if (CheckSDformat(&env) < 0) {
        vb_tracef("\"kind\":\"cfgcut\",\"error\":\"card\"");
        return 1;
    }
    bool whole = card_whole_after_cut(s);
    close(open(kSavingFlag, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    LoadSystemConf(&env);
    check_start(&env, s, whole, s.gen);

    // What this start left is the base of the next check.
    s.old = *env.cfg;
    s.pending = 0;
    s.cardFiles = 1;
    save_state(s);
    for (;;)
        change(&env, s);
}
