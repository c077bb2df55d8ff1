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

// How an override file's byte is applied.
enum OverrideKind {
    OV_RANGE,    // taken if lo..hi
    OV_ZERO_OR,  // taken if 0 or lo..hi
    OV_PICTURE,  // taken if lo..hi, and mirrored as decimal text for the servers
    OV_SPEAKER,  // volume and mute from one value
    OV_PRESET,   // taken if lo..hi, then both G-sensor sensitivities
    OV_TIMEOFF,  // taken if lo..hi, also the environment's copy
    OV_DEVICE,   // taken if lo..hi; the voice set follows the field
    OV_IGNORED,  // opened and counted, value ignored
    OV_UNREAD,   // deleted without being opened or counted
};

struct CfgOverride {
    const char* file;
    int32_t SystemConfig::*field;
    int lo;
    int hi;
    OverrideKind kind;
    bool keepUnopened; // deleted only after a successful open
    const char* mirror; // decimal-text copy for OV_PICTURE
};

// In processing order; the preset comes after the two single sensitivity
// files so that it wins over them.
const std::array<CfgOverride, 29> kOverrides = {{
    {"setresolutionvalue.dat", &SystemConfig::resolution, 1, 3, OV_RANGE, false, nullptr},
    {"setframevalue.dat", &SystemConfig::frameRate, 1, 3, OV_RANGE, false, nullptr},
    {"setqualityvalue.dat", &SystemConfig::quality, 1, 3, OV_RANGE, false, nullptr},
    {"setreversalvalue.dat", &SystemConfig::reversal, 0, 1, OV_RANGE, false, nullptr},
    {"setbrightvalue.dat", &SystemConfig::brightness, 1, 7, OV_PICTURE, false, "/tmp/Brightness"},
    {"setsharpnessvalue.dat", &SystemConfig::sharpness, 1, 7, OV_PICTURE, false, "/tmp/Sharpness"},
    {"setcontrastvalue.dat", &SystemConfig::contrast, 1, 7, OV_PICTURE, false, "/tmp/Contrast"},
    {"setsoundvalue.dat", &SystemConfig::sound, 0, 1, OV_RANGE, false, nullptr},
    {"setmutevalue.dat", nullptr, 0, 0, OV_UNREAD, false, nullptr},
    {"setspeakervalue.dat", &SystemConfig::speakerVolume, 0, 4, OV_SPEAKER, false, nullptr},
    {"setencodingvalue.dat", nullptr, 0, 0, OV_IGNORED, false, nullptr},
    {"setautoparkingvalue.dat", &SystemConfig::autoParking, 0, 1, OV_RANGE, false, nullptr},
    {"setparkingvalue.dat", &SystemConfig::parking, 0, 2, OV_RANGE, false, nullptr},
    {"setsensitivityvalue1.dat", &SystemConfig::sensitivityDrive, 1, 10, OV_RANGE, false, nullptr},
    {"setsensitivityvalue2.dat", &SystemConfig::sensitivityPark, 1, 10, OV_RANGE, false, nullptr},
    {"setsensitivityvalue.dat", &SystemConfig::sensitivityPreset, 1, 3, OV_PRESET, false, nullptr},
    {"setmotionvalue.dat", &SystemConfig::motion, 1, 3, OV_RANGE, false, nullptr},
    {"settimeoffvalue.dat", &SystemConfig::timeOff, 0, 8, OV_TIMEOFF, false, nullptr},
    {"setbatteryvalue1.dat", &SystemConfig::battery12, 116, 123, OV_ZERO_OR, false, nullptr},
    {"setbatteryvalue2.dat", &SystemConfig::battery24, 232, 246, OV_ZERO_OR, true, nullptr},
    {"settempoffvalue.dat", &SystemConfig::tempOff, 0, 1, OV_RANGE, false, nullptr},
    {"setpartitionvalue.dat", &SystemConfig::partition, 1, 3, OV_RANGE, false, nullptr},
    {"setevtoverwritevalue.dat", &SystemConfig::eventOverwrite, 0, 1, OV_RANGE, false, nullptr},
    {"setmanuoverwritevalue.dat", &SystemConfig::manualOverwrite, 0, 1, OV_RANGE, false, nullptr},
    {"setmotoverwritevalue.dat", &SystemConfig::motionOverwrite, 0, 1, OV_RANGE, false, nullptr},
    {"setsecurityvalue.dat", &SystemConfig::security, 0, 3, OV_RANGE, false, nullptr},
    {"setspeedValue.dat", &SystemConfig::speed, 1, 2, OV_RANGE, true, nullptr},
    {"sethourvalue.dat", nullptr, 0, 0, OV_IGNORED, false, nullptr},
    {"setdevicetype.dat", &SystemConfig::deviceType, 0, 39, OV_DEVICE, false, nullptr},
}};

// G-sensor sensitivities (drive, park) of presets 1..3.
const int kPresetSensitivity[3][2] = {{6, 5}, {8, 7}, {10, 9}};

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

void write_decimal_file(const char* path, int value) {
    FILE* f = fopen(RootPath(path), "w");
    if (f == nullptr)
        return;
    fprintf(f, "%d", value);
    fclose(f);
}

void apply_override(EnvData* env, const CfgOverride& o, int value) {
    SystemConfig* cfg = env->cfg;
    switch (o.kind) {
    case OV_RANGE:
        if (in_range(value, o.lo, o.hi))
            cfg->*o.field = value;
        break;
    case OV_ZERO_OR:
        if (value == 0 || in_range(value, o.lo, o.hi))
            cfg->*o.field = value;
        break;
    case OV_PICTURE:
        if (in_range(value, o.lo, o.hi)) {
            cfg->*o.field = value;
            write_decimal_file(o.mirror, value);
        }
        break;
    case OV_SPEAKER:
        cfg->mute = value == 0 ? 1 : 0;
        cfg->speakerVolume = value > 4 ? 4 : value;
        break;
    case OV_PRESET:
        if (in_range(value, o.lo, o.hi)) {
            cfg->sensitivityPreset = value;
            cfg->sensitivityDrive = kPresetSensitivity[value - 1][0];
            cfg->sensitivityPark = kPresetSensitivity[value - 1][1];
        }
        break;
    case OV_TIMEOFF:
        if (in_range(value, o.lo, o.hi)) {
            cfg->timeOff = value;
            env->timeOffIdx = value;
        }
        break;
    case OV_DEVICE:
        if (in_range(value, o.lo, o.hi))
            cfg->deviceType = value;
        device_type = (uint16_t)cfg->deviceType;
        break;
    case OV_IGNORED:
    case OV_UNREAD:
        break;
    }
}

// One override file: 1 when it was opened (counted), 0 when not.
int import_override(EnvData* env, const CfgOverride& o) {
    char name[128];
    snprintf(name, sizeof name, SETTING_DIR "%s", o.file);
    RootPath path(name);
    if (!root_exists(name))
        return 0;
    if (o.kind == OV_UNREAD) {
        unlink(path);
        return 0;
    }
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        if (!o.keepUnopened)
            unlink(path);
        return 0;
    }
    unsigned char byte;
    // An empty file carries no value; it is still consumed.
    if (fread(&byte, 1, 1, f) == 1)
        apply_override(env, o, byte);
    fclose(f);
    unlink(path);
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
        mkdir(RootPath(path), mode);
}

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

void SystemCfgDefaults(SystemConfig* cfg) {
    *cfg = SystemConfig{};
    cfg->recordVersion = SYSTEM_CFG_VERSION;
    cfg->recordSize = sizeof(SystemConfig);
    cfg->deviceType = device_type;
    cfg->resolution = 3;
    cfg->quality = 3;
    cfg->frameRate = 3;
    cfg->reversal = 0;
    cfg->brightness = 4;
    cfg->sharpness = 4;
    cfg->contrast = 4;
    cfg->sound = 1;
    cfg->speakerVolume = 4;
    cfg->mute = 0;
    cfg->sensitivityDrive = 8;
    cfg->sensitivityPark = 7;
    cfg->eventNum = 40;
    cfg->motionNum = 40;
    cfg->manualNum = 40;
    cfg->parking = 2;
    cfg->autoParking = 1;
    cfg->motion = 2;
    cfg->battery12 = 121;
    cfg->timeOff = 8;
    cfg->tempOff = 1;
    cfg->speed = 1;
    cfg->hourFormat = 0;
    cfg->eventOverwrite = 1;
    cfg->motionOverwrite = 1;
    cfg->manualOverwrite = 1;
    cfg->timeZone = 21;
    cfg->security = 1;
    cfg->reserved140 = 100;
    cfg->partition = 1;
    cfg->battery24 = 242;
    cfg->sensitivityPreset = 2;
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
        env->bootPartition = env->cfg->partition;
        // The parking time-off stored with the settings applies from now on,
        // not only on the start that imported it.
        if (in_range(env->cfg->timeOff, 0, 8))
            env->timeOffIdx = env->cfg->timeOff;
    }
    return 0;
}

int ReadSystemCfgFromSd(EnvData* env) {
    if (env == nullptr || env->cfg == nullptr)
        return -1;
    int n = 0;
    for (const CfgOverride& o : kOverrides)
        n += import_override(env, o);
    if (n > 0)
        plat_sync();
    read_markers();
    return n;
}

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
    bool ok = left == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    // The rename itself reaches the medium with the folder's entry.
    std::string dir(path);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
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

    WatchDocReset();
    if (g_have_nand)
        ReadSystemCfgFromNand(env);
    int n = 0;
    if (g_have_sdcard) {
        n = ReadSystemCfgFromSd(env);
        WriteSystemCfgToSd(env, n);
        WriteSystemCfgToSdCfg(env, n);
        WriteVersionToSd(env);
    }

    WatchDocReset();
    if (g_have_nand)
        WriteSystemCfgToNand(env, n);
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

void DeinitSystemConf(EnvData* env) {
    if (env == nullptr)
        return;
    free(env->cfg);
    env->cfg = nullptr;
}
