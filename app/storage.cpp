// The flash partitions and the SD card at start, and the card repair
// requested while recording. The tools run as the shell commands the
// recorder's scripts have always used; only a command that would embed a
// name read from the mount table runs without a shell.
#include "app/storage.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/cfg_export.h"
#include "app/system_conf.h"
#include "app/upgrade.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "app/env_devices.h"
#include "app/record/state.h"
#include "msg/alarm_msg_drv.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

// Set to 1 by MountFlashPartitions once the partition is probed as mounted writable; a failed
// mount leaves the flag 0.
int g_have_nand = 0;
int g_have_data = 0;
// Set by CheckSDformat from the card input alone, before any mount is tried.
int g_have_sdcard = 0;
// Set by read_last_mode: 1 parkingOff marker, 2 parkingOn, 3 temp, 0 sdchk, 255 when no marker is
// found.
int g_last_mode = 0;

namespace {

// Prefix that RootPath puts before every path while s_rooted is set; Storage_setRoot writes the
// text before raising the flag.
char s_root[256];
std::atomic<bool> s_rooted{false};

#define MMC "/mnt/mmc"
// mount_card runs the whole-card mount and then the partition mount without checking either
// result; callers judge the outcome with Ismount afterwards.
#define MOUNT_WHOLE_CARD "mount -t vfat  /dev/mmcblk0 /mnt/mmc\n"
#define MOUNT_CARD_PARTITION "mount -t vfat  /dev/mmcblk0p1 /mnt/mmc\n"
#define REMOUNT_CARD_RW "mount -o remount,rw /mnt/mmc\n"
#define MOUNT_NAND "mount -t jffs2 /dev/mtdblock4 /mnt/nand"
#define MOUNT_DATA "mount -t vfat /dev/mtdblock5 /data"

// Prompts of the storage steps.
enum {
    PROMPT_FORMATTED = 7,
    PROMPT_CARD_REPAIR = 41,
    PROMPT_FORMATTING = 42,
    PROMPT_CARD_UNUSABLE = 43,
};

// One mount-table entry; false at the end of the table.
struct MountEntry {
    char device[256];
    char mountPoint[256];
    char type[256];
    char options[256];
};

// Reads lines until one parses into four fields. A line with fewer fields is skipped, so the call
// returns false only at the end of the file.
bool next_mount(FILE* f, MountEntry* e) {
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        // A line that filled the buffer without its newline, not at end of file, has its rest
        // discarded so that the tail is not parsed as a new entry.
        if (len > 0 && line[len - 1] != '\n' && !feof(f)) {
            // Longer than a table line can be: skip the rest of it.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        // The widths of 255 leave room for the terminator in each 256-byte field.
        if (sscanf(line, "%255s %255s %255s %255s", e->device, e->mountPoint, e->type, e->options) == 4)
            return true;
    }
    return false;
}

void run_fsck(const char* device) {
    const char* argv[] = {"fsck.vfat", "-awv", device, nullptr};
    plat_spawn(argv);
}

void delete_marker(const char* path) { unlink(RootPath(path)); }

// Which marker tells how the previous run ended; the first one found decides.
void read_last_mode(int emptyCard) {
    if (root_exists(MMC "/setting/parkingOff")) {
        g_last_mode = 1;
        delete_marker(MMC "/setting/parkingOff");
    } else if (root_exists(MMC "/setting/parkingOn")) {
        g_last_mode = 2;
        delete_marker(MMC "/setting/parkingOn");
    } else if (root_exists(MMC "/setting/temp")) {
        g_last_mode = 3;
        SD_fsck(MMC, 0);
        delete_marker(MMC "/setting/temp");
    } else if (root_exists(MMC "/sdchk")) {
        g_last_mode = 0;
        delete_marker(MMC "/sdchk");
    } else {
        g_last_mode = 255;
        // A card judged empty skips the check. WatchDocReset is called around SD_fsck because it
        // waits 5 s per checked device.
        if (!emptyCard) {
            WatchDocReset();
            SD_fsck(MMC, 0);
            WatchDocReset();
        }
    }
}

void mount_card(void) {
    plat_system(MOUNT_WHOLE_CARD);
    plat_system(MOUNT_CARD_PARTITION);
}

} // namespace

void Storage_setRoot(const char* dir) {
    if (dir == nullptr) {
        s_rooted = false;
        return;
    }
    snprintf(s_root, sizeof s_root, "%s", dir);
    s_rooted = true;
}

int root_exists(const char* path) { return file_exists(RootPath(path)); }

RootPath::RootPath(const char* path) {
    // The joined path is cut at 511 characters by snprintf.
    snprintf(buf_, sizeof buf_, "%s%s", s_rooted ? s_root : "", path);
}

// The first table entry for the mount point whose device exists under the root decides. Entries
// whose device is missing are passed over.
int Ismount(const char* path) {
    if (path == nullptr)
        path = MMC;
    FILE* f = fopen(RootPath(plat_mounts_path()), "r");
    if (f == nullptr)
        return -1;
    int result = -1;
    MountEntry e;
    while (next_mount(f, &e)) {
        if (strcmp(e.mountPoint, path) == 0 && root_exists(e.device)) {
            // Only the start of the options counts: "rw,relatime" gives 1, "ro,relatime" gives 0.
            result = strncmp(e.options, "rw", 2) == 0 ? 1 : 0;
            break;
        }
    }
    fclose(f);
    return result;
}

int IsEmptyDisk(const char* path) {
    if (path == nullptr)
        return -1;
    DIR* d = opendir(RootPath(path));
    if (d == nullptr)
        return 0;
    int n = 0;
    // "." and ".." are counted too, so an empty folder gives 2; CheckSDformat treats 2 or fewer as
    // empty.
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

int SD_fsck(const char* mountPoint, int mode) {
    FILE* f = fopen(RootPath(plat_mounts_path()), "r");
    if (f == nullptr)
        return -1;
    int checks = 0;
    MountEntry e;
    while (next_mount(f, &e)) {
        if (strcmp(e.mountPoint, mountPoint) != 0 || !root_exists(e.device))
            continue;
        // The device name comes from the table: passed as an argument, never
        // through the shell.
        run_fsck(e.device);
        KYR_waitMsecs(5000);
        checks++;
    }
    fclose(f);
    // 0 as soon as at least one device matched, whatever fsck itself reported.
    return checks > 0 ? 0 : -1;
}

int MountFlashPartitions(EnvData* env) {
    plat_system(MOUNT_NAND);
    plat_system(MOUNT_DATA);
    // A settings flash that will not mount is erased and mounted once more. The resource flash is
    // also unmounted and given a new FAT before its retry.
    if (Ismount("/mnt/nand") != 1) {
        plat_system("flash_eraseall /dev/mtd4");
        plat_system(MOUNT_NAND);
        if (Ismount("/mnt/nand") != 1)
            return -1;
    }
    // Set before the resource flash is tried, so a failure there still leaves the settings flash
    // marked usable.
    g_have_nand = 1;
    if (Ismount("/data") != 1) {
        WatchDocReset();
        plat_system("umount  -f /data");
        plat_system("flash_eraseall /dev/mtd5");
        plat_system("mkdosfs -n UI /dev/mtdblock5\n");
        plat_system(MOUNT_DATA);
        if (Ismount("/data") != 1)
            return -1;
    }
    g_have_data = 1;
    return 0;
}

int SD_format(void) {
    // A nonzero shell status counts as failure; the whole card is formatted only when the
    // partition format fails.
    if (plat_system("mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n") != 0 &&
        plat_system("mkdosfs -s 64 -n QV730 /dev/mmcblk0\n") != 0)
        return -1;
    mount_card();
    // The sdchk marker makes the next start read the last mode as 0.
    plat_system("touch /mnt/mmc/sdchk");
    return 0;
}

int CheckSDformat(EnvData* env) {
    // A nonzero card input means no card: the function returns 0 without mounting.
    if (dm355_gio_read_settled(GIO_SD) != 0) {
        g_have_sdcard = 0;
        return 0;
    }
    g_have_sdcard = 1;

    LampPattern pattern;
    // With the format input set, the card is formatted, and the upgrade check and marker reading
    // are skipped.
    if (dm355_gio_read_settled(GIO_FORMAT) != 0) {
        LampPattern_start(&pattern, PATTERN_FORMAT);
        voice_normal_play_info(env, PROMPT_FORMATTING);
        SD_format();
        voice_normal_play_info(env, PROMPT_FORMATTED);
        LampPattern_stop(&pattern);
        return 0;
    }

    mount_card();
    int r = Ismount(MMC);
    // With r -1 the card is not mounted and is given up. With r 0 a second probe must report it
    // writable; only then is it checked and remounted writable, else it is reported unusable.
    if (r <= 0) {
        LampPattern_start(&pattern, PATTERN_CARD_FAILED);
        if (r == -1 || Ismount(MMC) != 1) {
            voice_normal_play_info(env, r == -1 ? PROMPT_CARD_REPAIR : PROMPT_CARD_UNUSABLE);
            KYR_waitMsecs(2000);
            LampPattern_stop(&pattern);
            return -1;
        }
        voice_normal_play_info(env, PROMPT_CARD_REPAIR);
        KYR_waitMsecs(2000);
        WatchDocReset();
        SD_fsck(MMC, 0);
        plat_system(REMOUNT_CARD_RW);
        WatchDocReset();
        LampPattern_stop(&pattern);
    }

    // Whether the card is empty is judged before the upgrade check adds its
    // "update" folder, so that a freshly formatted card is not checked.
    int emptyCard = IsEmptyDisk(MMC) <= 2;
    CheckSystemUpgrade(env);
    read_last_mode(emptyCard);
    // 1 for a writable card, or 0 after a repair.
    return r;
}

void ReformatSDCard(EnvData* env) {
    LampPattern pattern;
    LampPattern_start(&pattern, PATTERN_FORMAT);
    voice_normal_play_info(env, PROMPT_FORMATTING);
    WatchDocReset();
    // The forced unmount lets mkdosfs work on a card that the start-up left mounted.
    plat_system("umount -f /mnt/mmc");
    if (SD_format() == 0) {
        WriteSystemCfgToSd(env, 1);
        WriteVersionToSd(env);
    }
    voice_normal_play_info(env, PROMPT_FORMATTED);
    LampPattern_stop(&pattern);
}

// Recording is stopped and awaited through WaitforAVCondition(0) before fsck touches the card.
void RepairSDCard(EnvData* env) {
    g_rec.playflag = 0;
    int32_t stop = 1;
    SysDrvAvStop(&stop, sizeof stop);
    SysDrvMenuModeEnter(nullptr, 0);
    WaitforAVCondition(0);

    voice_normal_play_info(env, PROMPT_CARD_REPAIR);
    KYR_waitMsecs(2000);
    SD_fsck(MMC, 0);
    plat_system(REMOUNT_CARD_RW);
    // systemcfgsave runs only when the rename to system.bak succeeded.
    if (rename(RootPath(MMC "/setting" "/system.cfg"), RootPath(MMC "/setting" "/system.bak")) == 0)
        systemcfgsave(env);

    KYR_waitMsecs(2000);
    SysDrvMenuModeLeave(nullptr, 0);

    const int acc = dm355_gio_read_settled(GIO_ACC);
    uint8_t mode;
    // Ignition input 0 selects driving, any other value parking; the mode is written under the
    // record's own lock.
    if (acc == 0) {
        mode = REC_MODE_DRIVING;
        env->recMode.update([&](RecModeRecord& r) { r.mode = mode; });
        SysDrvSetDrivingEnter(nullptr, 0);
    } else {
        SysDrvSetParkingEnter(nullptr, 0);
        mode = REC_MODE_PARKING;
        env->recMode.update([&](RecModeRecord& r) { r.mode = mode; });
    }
    SysDrvSetAvStart(nullptr, 0);
    WaitforAVCondition(1);
    // The alarm schedule is sent in driving mode, or in parking mode when byte2 of the record is
    // 3.
    if (mode == REC_MODE_DRIVING || (mode == REC_MODE_PARKING && env->recMode.load().byte2 == 3))
        SendAlarmSchedule(1);
    WatchDocStart(120);
}
