// The SD card and the two flash partitions, as the shims in the sandbox
// see them. For each medium the board keeps, in DIR/run:
//   storage/<medium>  its state word (sd: in, out, readonly; nand and
//                     data: good, bad, corrupt)
//   storage/sd-size   the card's capacity in GiB (a format's time)
//   dev/<device>      a file standing for each device node that exists;
//                     "/dev/<device>" in the sandbox links to it
//   mnt/<point>       the link behind "/mnt/mmc", "/mnt/nand", "/data":
//                     the medium's folder while mounted, else an empty
//                     read-only folder
//   mounts            the mount table ("/proc/mounts" format)
// The mount shims change the links and the table; this model changes
// the states, the card-detect line (GPIO 11) and the device files.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/core.h"

namespace vb {
namespace {

constexpr int kCardDetect = 11; // low = card inserted

// Power-on defaults: card in, both partitions good.
std::string s_sd = "in";
int s_sd_gib = 8; // a common dashcam card
std::string s_nand = "good";
std::string s_data = "good";

const char* const kCardDevices[] = {"mmcblk0", "mmcblk0p1"};
const char* const kFlashDevices[] = {"mtd4", "mtd5", "mtdblock4", "mtdblock5"};

const char* const kBaseMounts =
    "rootfs / rootfs rw 0 0\n"
    "/dev/root / jffs2 ro,relatime 0 0\n"
    "proc /proc proc rw,relatime 0 0\n"
    "sysfs /sys sysfs rw,relatime 0 0\n"
    "tmpfs /tmp tmpfs rw,relatime 0 0\n";

std::string storage_path(const char* name) { return run_dir() + "/storage/" + name; }
std::string dev_path(const char* name) { return run_dir() + "/dev/" + name; }
std::string mnt_link(const char* point) { return run_dir() + "/mnt/" + point; }

void save_states() {
    write_file(storage_path("sd"), s_sd + "\n");
    write_file(storage_path("nand"), s_nand + "\n");
    write_file(storage_path("data"), s_data + "\n");
    write_file(storage_path("sd-size"), std::to_string(s_sd_gib) + "\n");
}

void card_devices(bool present) {
    for (const char* d : kCardDevices) {
        if (present)
            write_file(dev_path(d), "");
        else if (unlink(dev_path(d).c_str()) < 0 && errno != ENOENT)
            error("storage: cannot remove " + dev_path(d) + ": " + strerror(errno));
    }
}

// A card taken out or write-protected under a mounted file system.
void card_changed() {
    std::string link = mnt_link("mmc");
    std::string target = link_target(link);
    if (target != "/board/media/sd" && target != "/board/media/sd-ro")
        return;
    if (s_sd == "out")
        make_link("/board/empty", link);
    else if (s_sd == "readonly")
        make_link("/board/media/sd-ro", link);
}

// `sd size GIB`: another card's capacity, from 1 GiB to 2 TiB (FAT32's
// reach with 32 KiB clusters).
int sd_size_action(const Words& w, std::string& err) {
    char* end = nullptr;
    long gib = w.size() == 3 ? strtol(w[2].c_str(), &end, 10) : 0;
    if (w.size() != 3 || end == w[2].c_str() || *end != '\0' || gib < 1 || gib > 2048) {
        err = "usage: sd size GIB (1 to 2048)";
        return -1;
    }
    if (checking())
        return 1;
    s_sd_gib = static_cast<int>(gib);
    save_states();
    return 1;
}

// A path on the card: relative, its parts neither empty nor "." or "..",
// each a file name's length at most.
bool card_path(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// `sd file PATH`: a recording (a small placeholder) on the card, its
// folders made as needed; the card may be in or out, the unit on or off.
int sd_file_action(const Words& w, std::string& err) {
    if (w.size() != 3 || !card_path(w[2])) {
        err = "usage: sd file PATH (relative to the card, e.g. event/EVT_20240101_120000.avi)";
        return -1;
    }
    if (checking())
        return 1;
    // The card's folders may hold what the unit made there: a link is never
    // followed out of the card.
    std::string dir = root_dir() + "/sd";
    for (size_t at = w[2].find('/'); at != std::string::npos; at = w[2].find('/', at + 1)) {
        dir = root_dir() + "/sd/" + w[2].substr(0, at);
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            err = dir + " is not a folder";
            return -1;
        }
    }
    const std::string path = root_dir() + "/sd/" + w[2];
    if (mkdirs(dir) < 0 || write_file(path, "placeholder recording " + w[2] + "\n") < 0) {
        err = "cannot write " + path + ": " + strerror(errno);
        return -1;
    }
    return 1;
}

int sd_action(const Words& w, std::string& err) {
    if (w.size() >= 2 && w[1] == "size")
        return sd_size_action(w, err);
    if (w.size() >= 2 && w[1] == "file")
        return sd_file_action(w, err);
    if (w.size() != 2 || (w[1] != "in" && w[1] != "out" && w[1] != "readonly")) {
        err = "usage: sd in|out|readonly, sd size GIB or sd file PATH";
        return -1;
    }
    if (checking())
        return 1;
    s_sd = w[1];
    save_states();
    card_devices(s_sd != "out");
    gpio_set(kCardDetect, s_sd == "out" ? 1 : 0);
    card_changed();
    return 1;
}

int flash_action(const Words& w, std::string& err) {
    if (w.size() != 3 || (w[1] != "nand" && w[1] != "data") || (w[2] != "good" && w[2] != "bad" && w[2] != "corrupt")) {
        err = "usage: flash nand|data good|bad|corrupt";
        return -1;
    }
    if (checking())
        return 1;
    (w[1] == "nand" ? s_nand : s_data) = w[2];
    save_states();
    return 1;
}

int storage_action(const Words& w, std::string& err) {
    if (w[0] == "sd")
        return sd_action(w, err);
    if (w[0] == "flash")
        return flash_action(w, err);
    return 0;
}

void storage_sandbox_args(std::vector<std::string>& args) {
    for (const char* d : kCardDevices)
        args.insert(args.end(), {"--symlink", "/board/dev/" + std::string(d), "/dev/" + std::string(d)});
    for (const char* d : kFlashDevices)
        args.insert(args.end(), {"--symlink", "/board/dev/" + std::string(d), "/dev/" + std::string(d)});
    args.insert(args.end(), {"--ro-bind", run_dir() + "/empty", "/board/empty"});
}

// Nothing is mounted at power-on: the controller mounts what it needs.
void storage_power_on() {
    mkdirs(run_dir() + "/empty");
    save_states();
    card_devices(s_sd != "out");
    for (const char* d : kFlashDevices)
        write_file(dev_path(d), "");
    gpio_set(kCardDetect, s_sd == "out" ? 1 : 0);
    for (const char* point : {"mmc", "nand", "data"})
        make_link("/board/empty", mnt_link(point));
    write_file(run_dir() + "/mounts", kBaseMounts);
}

const Model kStorage = {
    "storage",
    "sd in|out|readonly           card inserted, removed, write-protected (GPIO 11, low = inserted)\n"
    "sd size GIB                  the card's capacity in GiB (default 8): how long formatting it takes\n"
    "sd file PATH                 a recording on the card (DIR/sd/PATH, folders made as needed)\n"
    "flash nand|data good|bad     the settings (nand) or resource (data) flash can / cannot be mounted\n"
    "flash nand|data corrupt      cannot be mounted until erased (flash_eraseall or mkdosfs)\n",
    storage_action,
    storage_sandbox_args,
    storage_power_on,
    nullptr,
    nullptr,
    nullptr,
};
VB_MODEL(kStorage);

} // namespace
} // namespace vb
