// Completing a system upgrade left on the card, and the version file that
// lets a PC read the unit's software versions from the card.
#include "app/upgrade.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "app/main.h"
#include "app/storage.h"
#include "app/system_conf.h"
#include "devices/hex2bin.h"
#include "devices/interface.h"
#include "app/env_devices.h"
#include "platform/platform.h"

namespace {

#define UPDATE_DIR "/mnt/mmc/update"
#define VERSION_SD UPDATE_DIR "/version.txt"
#define VERSION_NAND "/mnt/nand/system/qm7/version.txt"
#define MCU_HEX UPDATE_DIR "/mcu.hex"

enum { PROMPT_UPGRADED = 17, PROMPT_UPGRADE_START = 20, PROMPT_SYSTEM_WRITTEN = 33 };
// Voltage correction of the supply reading the version line is based on.
enum { VERSION_VOLT_OFFSET = 70 };
// The MICOM version byte from which its firmware can be rewritten.
enum { MICOM_UPGRADABLE = 100 };

void make_dir(const char* path) {
    if (!root_exists(path))
        mkdir(RootPath(path), 0755);
}

// 1 for a 24 V vehicle, from a fresh supply reading.
int read_supply24(EnvData* env) {
    if (env == nullptr)
        return 0;
    SupplyRecord supply = env->battery.load();
    BatteryReadInfo(&supply, VERSION_VOLT_OFFSET);
    env->battery.store(supply);
    return supply.volts > 15;
}

void write_text(const char* path, const char* text) {
    FILE* f = fopen(RootPath(path), "w");
    if (f == nullptr)
        return;
    fputs(text, f);
    fflush(f);
    fclose(f);
}

void write_version_file(int supply24) {
    char line[1024];
    FormatVersionLine(line, sizeof line, supply24);
    write_text(VERSION_SD, line);
}

// A token from `start` up to the next blank, line feed or end of text.
void copy_token(const char* start, char* out, size_t size) {
    size_t n = strcspn(start, " \n");
    if (n > size - 1)
        n = size - 1;
    memcpy(out, start, n);
    out[n] = '\0';
}

// Prompt 20 is heard even with the prompts switched off.
void play_unmuted(EnvData* env, int prompt) {
    if (env->cfg == nullptr) {
        voice_normal_play_info(env, prompt);
        return;
    }
    int32_t mute = env->cfg->mute;
    env->cfg->mute = 0;
    voice_normal_play_info(env, prompt);
    env->cfg->mute = mute;
}

void replace_resource_flash(void) {
    WatchDocReset();
    plat_system("umount  -f /data");
    plat_system("flash_eraseall /dev/mtd5");
    WatchDocReset();
    plat_system("mkdosfs -n DATA /dev/mtdblock5");
    plat_system("mount -t vfat /dev/mtdblock5 /data");
    WatchDocReset();
    plat_system("tar zxf  /mnt/mmc/update/data.tgz");
    WatchDocReset();
    unlink(RootPath(UPDATE_DIR "/data.tgz"));
}

// The MICOM image, when there is one, it is sound and the MICOM can take
// it. The image is checked whole before the MICOM is asked anything: a
// damaged or partial file (a card cut off in the middle of a copy) is
// deleted without a single request.
void upgrade_micom(EnvData* env, LampPattern* pattern) {
    if (!root_exists(MCU_HEX))
        return;
    uint8_t* image = static_cast<uint8_t*>(malloc(HEX_IMAGE_SIZE));
    HexRecTable* table = static_cast<HexRecTable*>(calloc(1, sizeof(HexRecTable)));
    if (image == nullptr || table == nullptr) {
        free(image);
        free(table);
        return;
    }
    int loaded = loadheximg(RootPath(MCU_HEX), table, image);
    uint8_t version = 0;
    if (loaded == 0)
        GetMicomVersion(&version);
    unlink(RootPath(MCU_HEX));
    if (loaded == 0 && version >= MICOM_UPGRADABLE && DoMicomUpgrade(table) == 0) {
        voice_normal_play_info(env, PROMPT_UPGRADED);
        free(image);
        image = nullptr;
        LampPattern_stop(pattern);
        DoneMicomUpgrade();
        plat_system("halt");
        KYR_waitMsecs(2000);
    }
    free(image);
    free(table);
}

} // namespace

int FormatVersionLine(char* buf, size_t size, int supply24) {
    return snprintf(buf, size, "%s %s %s %s \r\n", "QV730", System_Ver, Micom_Ver, supply24 ? "24V" : "12V");
}

void ParseVersionLine(const char* text, VersionInfo* info) {
    char line[256];
    snprintf(line, sizeof line, "%s", text);
    info->system[0] = '\0';
    info->micom[0] = '\0';
    const char* first = strchr(line, 'v');
    if (first != nullptr) {
        copy_token(first, info->system, sizeof info->system);
        const char* second = strchr(first + 1, 'v');
        if (second != nullptr)
            copy_token(second, info->micom, sizeof info->micom);
    }
    info->supply = strstr(line, "24V") != nullptr ? 24 : strstr(line, "12V") != nullptr ? 12 : 0;
}

int VersionIsCurrent(const VersionInfo* info, const char* systemVer, const char* micomVer, int supply24) {
    // A line without a version (an empty or damaged file) is never current.
    if (info->system[0] == '\0' || info->micom[0] == '\0')
        return 0;
    if (strncmp(info->system, systemVer, strlen(info->system)) != 0)
        return 0;
    if (strncmp(info->micom, micomVer, strlen(info->micom)) != 0)
        return 0;
    if ((supply24 && info->supply == 12) || (!supply24 && info->supply == 24))
        return 0;
    return 1;
}

int CheckSystemUpgrade(EnvData* env) {
    make_dir(UPDATE_DIR);
    if (!root_exists(UPDATE_DIR "/boot.scr")) {
        write_version_file(read_supply24(env));
        plat_sync();
        return 0;
    }

    WatchDocReset();
    play_unmuted(env, PROMPT_UPGRADE_START);
    LampPattern pattern;
    LampPattern_start(&pattern, PATTERN_UPGRADE);
    for (const char* image : {UPDATE_DIR "/boot.scr", UPDATE_DIR "/cramfs", UPDATE_DIR "/uImage"})
        unlink(RootPath(image));
    if (root_exists(UPDATE_DIR "/data.tgz"))
        replace_resource_flash();
    if (g_have_nand != 1) {
        WatchDocReset();
        plat_system("flash_eraseall /dev/mtd4");
        plat_system("mount -t jffs2 /dev/mtdblock4 /mnt/nand");
    }
    if (!root_exists("/mnt/nand/system/qm7/")) {
        make_dir("/mnt/nand/system");
        make_dir("/mnt/nand/system/qm7");
    }
    WatchDocReset();
    plat_system("touch /mnt/mmc/sdchk");
    plat_sync();
    WatchDocReset();
    KYR_waitMsecs(4000);
    voice_normal_play_info(env, PROMPT_SYSTEM_WRITTEN);

    upgrade_micom(env, &pattern);

    KYR_waitMsecs(2000);
    voice_normal_play_info(env, PROMPT_UPGRADED);
    LampPattern_stop(&pattern);
    plat_system("halt");
    KYR_waitMsecs(10000);
    plat_sync();
    return 0;
}

int WriteVersionToSd(EnvData* env) {
    make_dir(UPDATE_DIR);
    int supply24 = read_supply24(env);
    FILE* f = fopen(RootPath(VERSION_SD), "r");
    if (f != nullptr) {
        char line[256] = "";
        if (fgets(line, sizeof line, f) == nullptr)
            line[0] = '\0';
        fclose(f);
        VersionInfo stored;
        ParseVersionLine(line, &stored);
        if (!VersionIsCurrent(&stored, System_Ver, Micom_Ver, supply24)) {
            unlink(RootPath(VERSION_SD));
            write_version_file(supply24);
        }
        plat_sync();
        return 0;
    }

    char copy[257] = "";
    FILE* nand = fopen(RootPath(VERSION_NAND), "r");
    if (nand != nullptr) {
        size_t n = fread(copy, 1, 256, nand);
        copy[n] = '\0';
        fclose(nand);
    }
    if (copy[0] != '\0')
        write_text(VERSION_SD, copy);
    else
        write_version_file(supply24);
    plat_sync();
    return 0;
}
