// The configuration record: defaults, the NAND copy, the card's one-shot
// override files and marker files, and the start-up order.
#include "app/system_conf.h"

#include <errno.h>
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
#include "app/upgrade.h"
#include "devices/interface.h"
#include "platform/platform.h"

int g_QualityCheck = 0;
int g_FactoryCheck = 0;
int g_GpsDebug = 0;
int g_AXIS_Log = 0;
int g_GpsReset = 0;

namespace {

#define SETTING_DIR "/mnt/mmc/setting/"

// Every field of the record: its built-in default and the values the
// settings allow (lo..hi, and 0 beside them where `zero` is set). A stored
// record is checked against this table, and the override files take a
// value only within it.
struct CfgField {
    int32_t SystemConfig::*field;
    int32_t def;
    int32_t lo;
    int32_t hi;
    bool zero;
};

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// In record order. `deviceType` defaults to the voice set `device_type`.
const std::array<CfgField, 41> kFields = {{
    {&SystemConfig::recordVersion, SYSTEM_CFG_VERSION, kMin, kMax, false},
    {&SystemConfig::recordSize, (int32_t)sizeof(SystemConfig), kMin, kMax, false},
    {&SystemConfig::deviceType, 30, 0, 39, false},
    {&SystemConfig::resolution, 3, 1, 3, false},
    {&SystemConfig::quality, 3, 1, 3, false},
    {&SystemConfig::frameRate, 3, 1, 3, false},
    {&SystemConfig::reversal, 0, 0, 1, false},
    {&SystemConfig::brightness, 4, 1, 7, false},
    {&SystemConfig::sharpness, 4, 1, 7, false},
    {&SystemConfig::contrast, 4, 1, 7, false},
    {&SystemConfig::sound, 1, 0, 1, false},
    {&SystemConfig::speakerVolume, 4, 0, 4, false},
    {&SystemConfig::reserved48, 0, kMin, kMax, false},
    {&SystemConfig::mute, 0, 0, 1, false},
    {&SystemConfig::sensitivityDrive, 8, 1, 10, false},
    {&SystemConfig::sensitivityPark, 7, 1, 10, false},
    {&SystemConfig::eventNum, 40, 0, 9999, false},
    {&SystemConfig::motionNum, 40, 0, 9999, false},
    {&SystemConfig::manualNum, 40, 0, 9999, false},
    {&SystemConfig::parking, 2, 0, 2, false},
    {&SystemConfig::autoParking, 1, 0, 1, false},
    {&SystemConfig::motion, 2, 1, 3, false},
    {&SystemConfig::battery12, 121, 116, 123, true},
    {&SystemConfig::timeOff, 8, 0, 8, false},
    {&SystemConfig::tempOff, 1, 0, 1, false},
    {&SystemConfig::speed, 1, 1, 2, false},
    {&SystemConfig::hourFormat, 0, kMin, kMax, false}, // 0: 24-hour, anything else: 12-hour
    {&SystemConfig::eventOverwrite, 1, 0, 1, false},
    {&SystemConfig::motionOverwrite, 1, 0, 1, false},
    {&SystemConfig::manualOverwrite, 1, 0, 1, false},
    {&SystemConfig::timeZone, 21, kMin, kMax, false},
    {&SystemConfig::reserved124, 0, kMin, kMax, false},
    {&SystemConfig::reserved128, 0, kMin, kMax, false},
    {&SystemConfig::security, 1, 0, 3, false},
    {&SystemConfig::reserved136, 0, kMin, kMax, false},
    {&SystemConfig::reserved140, 100, kMin, kMax, false},
    {&SystemConfig::partition, 1, 1, 3, false},
    {&SystemConfig::reserved148, 0, kMin, kMax, false},
    {&SystemConfig::reserved152, 0, kMin, kMax, false},
    {&SystemConfig::battery24, 242, 232, 246, true},
    {&SystemConfig::sensitivityPreset, 2, 1, 3, false},
}};
static_assert(sizeof(kFields) / sizeof(kFields[0]) * sizeof(int32_t) == sizeof(SystemConfig),
              "one table entry per word of the record");

const CfgField* field_rule(int32_t SystemConfig::*field) {
    for (const CfgField& f : kFields)
        if (f.field == field)
            return &f;
    return nullptr;
}

int32_t field_default(const CfgField& f) {
    return f.field == &SystemConfig::deviceType ? (int32_t)device_type : f.def;
}

bool field_allows(const CfgField& f, int32_t value) {
    return (value >= f.lo && value <= f.hi) || (f.zero && value == 0);
}

// How an override file's byte is applied.
enum OverrideKind {
    OV_VALUE,    // taken if the field allows it
    OV_PICTURE,  // taken if allowed, and mirrored as decimal text for the servers
    OV_SPEAKER,  // volume and mute from one value
    OV_PRESET,   // taken if allowed, then both G-sensor sensitivities
    OV_TIMEOFF,  // taken if allowed, also the environment's copy
    OV_DEVICE,   // taken if allowed; the voice set follows the field
    OV_IGNORED,  // opened and counted, value ignored
    OV_UNREAD,   // deleted without being opened or counted
};

struct CfgOverride {
    const char* file;
    int32_t SystemConfig::*field;
    OverrideKind kind;
    bool keepUnopened; // deleted only after a successful open
    const char* mirror; // decimal-text copy for OV_PICTURE
};

// In processing order; the preset comes after the two single sensitivity
// files so that it wins over them.
const std::array<CfgOverride, 29> kOverrides = {{
    {"setresolutionvalue.dat", &SystemConfig::resolution, OV_VALUE, false, nullptr},
    {"setframevalue.dat", &SystemConfig::frameRate, OV_VALUE, false, nullptr},
    {"setqualityvalue.dat", &SystemConfig::quality, OV_VALUE, false, nullptr},
    {"setreversalvalue.dat", &SystemConfig::reversal, OV_VALUE, false, nullptr},
    {"setbrightvalue.dat", &SystemConfig::brightness, OV_PICTURE, false, "/tmp/Brightness"},
    {"setsharpnessvalue.dat", &SystemConfig::sharpness, OV_PICTURE, false, "/tmp/Sharpness"},
    {"setcontrastvalue.dat", &SystemConfig::contrast, OV_PICTURE, false, "/tmp/Contrast"},
    {"setsoundvalue.dat", &SystemConfig::sound, OV_VALUE, false, nullptr},
    {"setmutevalue.dat", nullptr, OV_UNREAD, false, nullptr},
    {"setspeakervalue.dat", &SystemConfig::speakerVolume, OV_SPEAKER, false, nullptr},
    {"setencodingvalue.dat", nullptr, OV_IGNORED, false, nullptr},
    {"setautoparkingvalue.dat", &SystemConfig::autoParking, OV_VALUE, false, nullptr},
    {"setparkingvalue.dat", &SystemConfig::parking, OV_VALUE, false, nullptr},
    {"setsensitivityvalue1.dat", &SystemConfig::sensitivityDrive, OV_VALUE, false, nullptr},
    {"setsensitivityvalue2.dat", &SystemConfig::sensitivityPark, OV_VALUE, false, nullptr},
    {"setsensitivityvalue.dat", &SystemConfig::sensitivityPreset, OV_PRESET, false, nullptr},
    {"setmotionvalue.dat", &SystemConfig::motion, OV_VALUE, false, nullptr},
    {"settimeoffvalue.dat", &SystemConfig::timeOff, OV_TIMEOFF, false, nullptr},
    {"setbatteryvalue1.dat", &SystemConfig::battery12, OV_VALUE, false, nullptr},
    {"setbatteryvalue2.dat", &SystemConfig::battery24, OV_VALUE, true, nullptr},
    {"settempoffvalue.dat", &SystemConfig::tempOff, OV_VALUE, false, nullptr},
    {"setpartitionvalue.dat", &SystemConfig::partition, OV_VALUE, false, nullptr},
    {"setevtoverwritevalue.dat", &SystemConfig::eventOverwrite, OV_VALUE, false, nullptr},
    {"setmanuoverwritevalue.dat", &SystemConfig::manualOverwrite, OV_VALUE, false, nullptr},
    {"setmotoverwritevalue.dat", &SystemConfig::motionOverwrite, OV_VALUE, false, nullptr},
    {"setsecurityvalue.dat", &SystemConfig::security, OV_VALUE, false, nullptr},
    {"setspeedValue.dat", &SystemConfig::speed, OV_VALUE, true, nullptr},
    {"sethourvalue.dat", nullptr, OV_IGNORED, false, nullptr},
    {"setdevicetype.dat", &SystemConfig::deviceType, OV_DEVICE, false, nullptr},
}};

// The override files the last import read (or passed over) and that are
// to be deleted once the settings they gave are stored: set by
// ReadSystemCfgFromSd, emptied by ConsumeSystemCfgOverrides. Start-up
// only, on the main thread.
std::array<bool, 29> s_consumed{};

// G-sensor sensitivities (drive, park) of presets 1..3.
const int kPresetSensitivity[3][2] = {{6, 5}, {8, 7}, {10, 9}};

bool allowed(int32_t SystemConfig::*field, int value) { return SystemCfgValueAllowed(field, value) == 1; }

void write_decimal_file(const char* path, int value) {
    FILE* f = fopen(RootPath(path), "w");
    if (f == nullptr)
        return;
    fprintf(f, "%d", value);
    fclose(f);
}

void apply_override(EnvData* env, const CfgOverride& o, int value) {
    SystemConfig* cfg = env->cfg;
    bool ok = o.field != nullptr && allowed(o.field, value);
    switch (o.kind) {
    case OV_VALUE:
        if (ok)
            cfg->*o.field = value;
        break;
    case OV_PICTURE:
        if (ok) {
            cfg->*o.field = value;
            write_decimal_file(o.mirror, value);
        }
        break;
    case OV_SPEAKER:
        cfg->mute = value == 0 ? 1 : 0;
        cfg->speakerVolume = value > 4 ? 4 : value;
        break;
    case OV_PRESET:
        if (ok) {
            cfg->sensitivityPreset = value;
            cfg->sensitivityDrive = kPresetSensitivity[value - 1][0];
            cfg->sensitivityPark = kPresetSensitivity[value - 1][1];
        }
        break;
    case OV_TIMEOFF:
        if (ok) {
            cfg->timeOff = value;
            env->timeOffIdx = value;
        }
        break;
    case OV_DEVICE:
        if (ok)
            cfg->deviceType = value;
        device_type = (uint16_t)cfg->deviceType;
        break;
    case OV_IGNORED:
    case OV_UNREAD:
        break;
    }
}

std::string override_path(const CfgOverride& o) { return std::string(SETTING_DIR) + o.file; }

// One override file: 1 when it was opened (counted), 0 when not. Whether
// it is to be deleted goes into `consume`; nothing is deleted here.
int import_override(EnvData* env, const CfgOverride& o, bool* consume) {
    std::string name = override_path(o);
    *consume = false;
    if (!root_exists(name.c_str()))
        return 0;
    if (o.kind == OV_UNREAD) {
        *consume = true;
        return 0;
    }
    FILE* f = fopen(RootPath(name.c_str()), "rb");
    if (f == nullptr) {
        *consume = !o.keepUnopened;
        return 0;
    }
    unsigned char byte;
    // An empty file carries no value; it is still consumed.
    if (fread(&byte, 1, 1, f) == 1)
        apply_override(env, o, byte);
    fclose(f);
    *consume = true;
    return 1;
}

void read_markers(void) {
    if (root_exists(SETTING_DIR "setdebug.dat")) {
        g_QualityCheck = 1;
        return;
    }
    if (root_exists(SETTING_DIR "setfactory.dat")) {
        g_FactoryCheck = 1;
        return;
    }
    if (root_exists(SETTING_DIR "setgpslog.dat"))
        g_GpsDebug = 1;
    if (root_exists(SETTING_DIR "setaxislog.dat"))
        g_AXIS_Log = 1;
    if (root_exists(SETTING_DIR "setgpsreset.dat"))
        g_GpsReset = 1;
}

void make_dir(const char* path, mode_t mode) {
    if (!root_exists(path))
        MakeDirFlushed(RootPath(path), mode);
}

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

void SystemCfgDefaults(SystemConfig* cfg) {
    *cfg = SystemConfig{};
    for (const CfgField& f : kFields)
        cfg->*f.field = field_default(f);
}

int SystemCfgValueAllowed(int32_t SystemConfig::*field, int32_t value) {
    const CfgField* f = field_rule(field);
    return f != nullptr && field_allows(*f, value) ? 1 : 0;
}

int SystemCfgCheck(SystemConfig* cfg) {
    int replaced = 0;
    for (const CfgField& f : kFields) {
        if (!field_allows(f, cfg->*f.field)) {
            cfg->*f.field = field_default(f);
            replaced++;
        }
    }
    return replaced;
}

int SystemCfgOverrideCount(void) { return (int)kOverrides.size(); }

const char* SystemCfgOverrideFile(int index) {
    return index >= 0 && index < (int)kOverrides.size() ? kOverrides[index].file : nullptr;
}

int LoadSystemCfgRecord(SystemConfig* cfg, const uint8_t* data, size_t len) {
    if (len < 8 || (int32_t)le32(data) != cfg->recordVersion)
        return 0;
    int32_t stored = (int32_t)le32(data + 4);
    size_t n = stored < 0 ? 0 : (size_t)stored;
    if (n > sizeof(SystemConfig))
        n = sizeof(SystemConfig);
    if (n > len)
        n = len; // a shorter file leaves the remaining fields as they are
    memcpy(cfg, data, n);
    return 1;
}

int ReadSystemCfgFromNand(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    FILE* f = fopen(RootPath(SYSTEM_CFG_FILE), "rb");
    if (f == nullptr)
        return -1;
    uint8_t data[sizeof(SystemConfig)];
    size_t len = fread(data, 1, sizeof data, f);
    fclose(f);
    if (LoadSystemCfgRecord(env->cfg, data, len)) {
        // A damaged record must not reach the servers, the card or the
        // prompts: what the settings do not allow takes its default, and
        // the copy is mended at once.
        int replaced = SystemCfgCheck(env->cfg);
        if (replaced > 0) {
            fprintf(stderr, "qm7.cfg: %d settings out of range, defaults taken\n", replaced);
            WriteSystemCfgFile(SYSTEM_CFG_FILE, env->cfg);
        }
        env->bootPartition = env->cfg->partition;
        // The parking time-off stored with the settings applies from now on,
        // not only on the start that imported it.
        env->timeOffIdx = env->cfg->timeOff;
    }
    return 0;
}

int ReadSystemCfgFromSd(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    int n = 0;
    for (size_t i = 0; i < kOverrides.size(); i++)
        n += import_override(env, kOverrides[i], &s_consumed[i]);
    read_markers();
    return n;
}

int ConsumeSystemCfgOverrides(void) {
    int deleted = 0;
    for (size_t i = 0; i < kOverrides.size(); i++) {
        if (!s_consumed[i])
            continue;
        s_consumed[i] = false;
        deleted += unlink(RootPath(override_path(kOverrides[i]).c_str())) == 0;
    }
    if (deleted > 0)
        plat_sync();
    return deleted;
}

namespace {

// Flushes the folder holding `path`, so that a rename in it reaches the
// medium.
void flush_folder(const char* path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        plat_fsync(dfd);
        close(dfd);
    }
}

} // namespace

int WriteFileAtomic(const char* path, const void* data, size_t len) {
    char tmp[512];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    size_t left = len;
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        left -= (size_t)w;
    }
    bool ok = left == 0 && plat_fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    flush_folder(path);
    return 0;
}

int MakeDirFlushed(const char* path, mode_t mode) {
    if (mkdir(path, mode) < 0)
        return -1;
    flush_folder(path);
    return 0;
}

int FileHolds(const char* path, const void* data, size_t len) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string held;
    char buf[1024];
    ssize_t n;
    // One byte more than expected is enough to tell a longer file.
    while (held.size() <= len && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return 0;
        }
        held.append(buf, (size_t)n);
    }
    close(fd);
    return held.size() == len && memcmp(held.data(), data, len) == 0;
}

int WriteSystemCfgFile(const char* path, SystemConfig* cfg) {
    cfg->recordSize = sizeof(SystemConfig);
    cfg->recordVersion = SYSTEM_CFG_VERSION;
    int r = WriteFileAtomic(RootPath(path), cfg, sizeof(SystemConfig));
    plat_sync();
    return r;
}

int WriteSystemCfgToNand(EnvData* env, int n) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    if (n > 0)
        WriteSystemCfgFile(SYSTEM_CFG_FILE, env->cfg);
    return 0;
}

int ImportSystemCfg(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    int n = g_have_sdcard ? ReadSystemCfgFromSd(env) : 0;
    if (n < 0)
        return -1;
    // The imported settings reach the NAND first, then the card, and only
    // then are the override files deleted: a power cut at any moment leaves
    // the old settings with the overrides still on the card (imported again
    // at the next start), or the new settings.
    // Overrides whose settings could not be stored stay on the card and
    // apply again at the next start.
    WatchDocReset();
    bool stored = true;
    if (g_have_nand && n > 0)
        stored = WriteSystemCfgFile(SYSTEM_CFG_FILE, env->cfg) == 0;
    if (g_have_sdcard) {
        WriteSystemCfgToSd(env, n);
        WriteSystemCfgToSdCfg(env, n);
        if (stored)
            ConsumeSystemCfgOverrides();
        WriteVersionToSd(env);
    }
    return n;
}

int LoadSystemConf(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    WatchDocReset();
    if (g_have_nand)
        ReadSystemCfgFromNand(env);
    ImportSystemCfg(env);
    if (env->bootPartition != env->cfg->partition)
        ReformatSDCard(env);
    if (g_have_sdcard) {
        make_dir("/mnt/mmc/rec", 0777);
        make_dir("/mnt/mmc/event", 0777);
        make_dir("/mnt/mmc/motion", 0777);
        make_dir("/mnt/mmc/manual", 0777);
        make_dir("/mnt/mmc/setting", 0777);
    }
    UpdateSystemCfgToServer(env);
    return 0;
}

int InitSystemConf(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    SystemCfgDefaults(env->cfg);
    env->aeTarget = 0;
    env->bootPartition = 1;
    env->securityLed = 1;
    env->timeOffIdx = 8;

    if (MountFlashPartitions(env) < 0)
        return -1;
    make_dir("/mnt/nand/system", 0755);
    make_dir("/mnt/nand/system/qm7", 0755);

    WatchDocReset();
    if (CheckSDformat(env) < 0)
        return -1;
    return LoadSystemConf(env);
}

void DeinitSystemConf(EnvData* env) {
    if (env == nullptr)
        return;
    free(env->cfg);
    env->cfg = nullptr;
}
