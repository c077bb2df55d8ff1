// Any set of override and marker files on the card: the import counts at
// most one per file, leaves every field within what its rule accepts (the
// defaults are within it), and the files it read are gone once consumed.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"

namespace {

const char* const kMarkers[] = {"setdebug.dat", "setfactory.dat", "setgpslog.dat", "setaxislog.dat",
                                "setgpsreset.dat"};

const std::string& setting_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_cfg_override.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        std::string root = tmpl;
        for (const char* d : {"/mnt", "/mnt/mmc", "/mnt/mmc/setting", "/tmp"})
            mkdir((root + d).c_str(), 0755);
        Storage_setRoot(root.c_str());
        return root + "/mnt/mmc/setting/";
    }();
    return dir;
}

bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

void check(const SystemConfig& c) {
    bool ok = in(c.resolution, 1, 3) && in(c.frameRate, 1, 3) && in(c.quality, 1, 3) && in(c.reversal, 0, 1) &&
              in(c.brightness, 1, 7) && in(c.sharpness, 1, 7) && in(c.contrast, 1, 7) && in(c.sound, 0, 1) &&
              in(c.speakerVolume, 0, 4) && in(c.mute, 0, 1) && in(c.autoParking, 0, 1) && in(c.parking, 0, 2) &&
              in(c.sensitivityDrive, 1, 10) && in(c.sensitivityPark, 1, 10) && in(c.sensitivityPreset, 1, 3) &&
              in(c.motion, 1, 3) && in(c.timeOff, 0, 8) && (c.battery12 == 0 || in(c.battery12, 116, 123)) &&
              (c.battery24 == 0 || in(c.battery24, 232, 246)) && in(c.tempOff, 0, 1) && in(c.partition, 1, 3) &&
              in(c.eventOverwrite, 0, 1) && in(c.manualOverwrite, 0, 1) && in(c.motionOverwrite, 0, 1) &&
              in(c.security, 0, 3) && in(c.speed, 1, 2) && in(c.deviceType, 0, 39);
    if (!ok)
        __builtin_trap();
}

} // namespace

// Two bytes per file, override files first, then the markers: 0 absent,
// 1 empty, else present with the second byte as its contents.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = setting_dir();
    int files = SystemCfgOverrideCount();
    int names = files + (int)(sizeof kMarkers / sizeof kMarkers[0]);
    for (int i = 0; i < names; i++) {
        std::string path = dir + (i < files ? SystemCfgOverrideFile(i) : kMarkers[i - files]);
        unlink(path.c_str());
        size_t at = 2 * (size_t)i;
        if (at >= size || data[at] == 0)
            continue;
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            abort();
        if (data[at] != 1 && at + 1 < size)
            fputc(data[at + 1], f);
        fclose(f);
    }
    static SystemConfig cfg;
    EnvData env{};
    env.cfg = &cfg;
    device_type = 30;
    SystemCfgDefaults(&cfg);
    int n = ReadSystemCfgFromSd(&env);
    if (n < 0 || n > files - 1) // the mute file is never counted
        __builtin_trap();
    check(cfg);
    SystemConfig again = cfg;
    if (SystemCfgCheck(&again) != 0) // the one table of allowed values agrees
        __builtin_trap();
    ConsumeSystemCfgOverrides();
    for (int i = 0; i < files; i++)
        if (access((dir + SystemCfgOverrideFile(i)).c_str(), F_OK) == 0)
            __builtin_trap();
    return 0;
}
