// storage.h - the flash partitions and the SD card: mount probes, the
// file-system check, the mount-or-erase sequence of the flash, the card
// check at start with its format, read-only and marker paths, the
// partition-change reformat and the card repair requested while recording.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "app/main.h"

struct EnvData;

extern int g_have_nand;   // settings flash mounted at "/mnt/nand"
extern int g_have_data;   // resource flash mounted at "/data"
extern int g_have_sdcard; // card present
extern int g_last_mode;   // how the previous run ended (0, 1, 2, 3, 255)

// 1 mounted writable, 0 mounted but not writable, -1 not mounted or the
// mount table cannot be read. A null path means "/mnt/mmc".
int Ismount(const char* path);
// Number of entries reading the folder yields ("." and ".." included), 0
// when it cannot be opened, -1 for a null path.
int IsEmptyDisk(const char* path);
// Checks every device mounted at `mountPoint`; 0 when a check ran, else -1.
int SD_fsck(const char* mountPoint, int mode);

// Storage side of the configuration start: mounts the settings and the
// resource flash, erasing and recreating a partition that cannot be
// mounted. 0, or -1 when one stays unusable.
int MountFlashPartitions(EnvData* env);
// Card check at start. >= 0 when the card is absent or usable, -1 when it
// cannot be used; does not come back when an upgrade was completed.
int CheckSDformat(EnvData* env);
// Formats the card (its partition, else the whole card), mounts it and
// leaves the clean-shutdown marker. 0 when a format succeeded, else -1.
int SD_format(void);
// The partition setting changed: reformat the card and rewrite the
// settings text and the version file on it.
void ReformatSDCard(EnvData* env);
// Repairs the mounted card while recording is paused (SIGUSR1 request).
void RepairSDCard(EnvData* env);


// The files these units read and write (not the shell commands they run)
// are looked up under a root folder, "" on the unit itself. Tests point it
// at a scratch folder; null restores the unit's own root.
void Storage_setRoot(const char* dir);
// 1 when `path` exists under the storage root, else 0.
int root_exists(const char* path);
// `path` under the storage root.
class RootPath {
  public:
    explicit RootPath(const char* path);
    operator const char*() const { return buf_; }
    const char* c_str() const { return buf_; }

  private:
    char buf_[512];
};
