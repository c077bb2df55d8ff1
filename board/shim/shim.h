// shim.h - the tools of the board's shim program and what they share.
// Each tool lives in its own file (shim/<tool>.cpp) and returns its exit
// status; main.cpp picks one by the name the program was called by.
#pragma once

#include <string>
#include <vector>

namespace shim {

using Args = std::vector<std::string>; // argv, argv[0] the tool's name

int tool_mount(const Args& a);
int tool_umount(const Args& a);
int tool_mkdosfs(const Args& a);
int tool_fsck_vfat(const Args& a);
int tool_flash_eraseall(const Args& a);
int tool_hwclock(const Args& a);
int tool_halt(const Args& a);
int tool_poweroff(const Args& a);
int tool_reboot(const Args& a);
int tool_aplay(const Args& a);
int tool_amixer(const Args& a);
int tool_sync(const Args& a);

// ---- trace --------------------------------------------------------------
// A `tool` entry: {"kind":"tool","name":..,"argv":[..],"code":N}.
void trace_tool(const Args& a, int code);
std::string json(const std::string& text);

// ---- storage (see board/models/storage_basic.cpp) ---------------------------
struct Medium {
    const char* name;      // "sd", "nand", "data"
    const char* folder;    // its files, writable
    const char* ro_folder; // the same read-only, or null
    const char* fstype;    // what it is formatted with
};
// The medium behind a device path; null when the board has none. `whole`
// is set for the whole card of a partitioned card.
const Medium* medium_of_device(const std::string& dev, bool* whole);
// The state word of a medium: sd in/out/readonly, flash good/bad/corrupt.
std::string medium_state(const Medium& m);
void set_medium_state(const Medium& m, const char* state);
// The link behind a supported mount point, or "" ("/mnt/mmc" ->
// "/board/mnt/mmc").
std::string mount_link(const std::string& point);
// Empties a medium's folder (a format or an erase).
int wipe(const Medium& m);
// The volume label a format gave the medium, kept with the board's root
// (DIR/labels/<medium>).
void set_label(const Medium& m, const std::string& label);

struct MountEntry {
    std::string dev, dir, type, opts;
};
// The mount table, read and rewritten under a lock held by MountTable.
struct MountTable {
    MountTable();
    ~MountTable();
    std::vector<MountEntry> entries;
    int save();
    int lock_fd;
};

// ---- time and power ---------------------------------------------------------
void board_sleep_ms(unsigned ms);
// halt, reboot, poweroff: an orderly end by the board's init, or at once
// with -f.
int power_tool(const Args& a, int power_op);

} // namespace shim
