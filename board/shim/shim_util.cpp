// What the shim's tools share: their trace entry, the board's storage
// media and mount table, board-time sleeps and the power sequence.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/proto.h"
#include "board/shim/shim.h"
#include "platform/platform.h"

namespace shim {
namespace {

const Medium kSd = {"sd", VB_DIR "/media/sd", VB_DIR "/media/sd-ro", "vfat"};
const Medium kNand = {"nand", VB_DIR "/media/nand", nullptr, "jffs2"};
const Medium kData = {"data", VB_DIR "/media/data", nullptr, "vfat"};

const char* const kLock = VB_DIR "/storage/lock";

std::string read_small(const std::string& path) {
    char buf[256];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    return buf;
}

int write_replace(const std::string& path, const std::string& text) {
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) < 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// Removes what a directory holds, staying on its file system and never
// following links.
int empty_tree(int dirfd, dev_t dev) {
    DIR* d = fdopendir(dirfd);
    if (d == nullptr) {
        close(dirfd);
        return -1;
    }
    int r = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
            r = -1;
        } else if (S_ISDIR(st.st_mode) && st.st_dev == dev) {
            int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || empty_tree(sub, dev) < 0 || unlinkat(dirfd, e->d_name, AT_REMOVEDIR) < 0)
                r = -1;
        } else if (S_ISDIR(st.st_mode) || unlinkat(dirfd, e->d_name, 0) < 0) {
            r = -1;
        }
    }
    closedir(d);
    return r;
}

} // namespace

std::string json(const std::string& text) {
    std::string out(text.size() * 6 + 3, '\0');
    vb_json_str(&out[0], static_cast<unsigned>(out.size()), text.c_str());
    out.resize(strlen(out.c_str()));
    return out;
}

void trace_tool(const Args& a, int code) {
    std::string argv;
    for (const std::string& w : a)
        argv += (argv.empty() ? "" : ",") + json(w);
    vb_tracef("\"kind\":\"tool\",\"name\":%s,\"argv\":[%s],\"code\":%d", json(a[0]).c_str(), argv.c_str(), code);
}

const Medium* medium_of_device(const std::string& dev, bool* whole) {
    *whole = false;
    if (dev == "/dev/mmcblk0p1")
        return &kSd;
    if (dev == "/dev/mmcblk0") {
        *whole = true;
        return &kSd;
    }
    if (dev == "/dev/mtdblock4" || dev == "/dev/mtd4")
        return &kNand;
    if (dev == "/dev/mtdblock5" || dev == "/dev/mtd5")
        return &kData;
    return nullptr;
}

std::string medium_state(const Medium& m) {
    std::string s = read_small(std::string(VB_DIR "/storage/") + m.name);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

void set_medium_state(const Medium& m, const char* state) {
    write_replace(std::string(VB_DIR "/storage/") + m.name, std::string(state) + "\n");
}

std::string mount_link(const std::string& point) {
    if (point == "/mnt/mmc" || point == "/mnt/mmc/")
        return VB_DIR "/mnt/mmc";
    if (point == "/mnt/nand" || point == "/mnt/nand/")
        return VB_DIR "/mnt/nand";
    if (point == "/data" || point == "/data/")
        return VB_DIR "/mnt/data";
    return "";
}

int switch_link(const std::string& link, const std::string& target) {
    std::string tmp = link + ".new";
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) < 0)
        return -1;
    if (rename(tmp.c_str(), link.c_str()) < 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

std::string link_target(const std::string& link) {
    char buf[256];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    return buf;
}

int wipe(const Medium& m) {
    int fd = open(m.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0) {
        close(fd);
        return -1;
    }
    return empty_tree(fd, st.st_dev);
}

MountTable::MountTable() {
    lock_fd = open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd >= 0)
        flock(lock_fd, LOCK_EX);
    std::string text;
    FILE* f = fopen(plat_mounts_path(), "re");
    if (f == nullptr)
        return;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        char dev[256], dir[256], type[64], opts[256];
        if (sscanf(line, "%255s %255s %63s %255s", dev, dir, type, opts) == 4)
            entries.push_back({dev, dir, type, opts});
    }
    fclose(f);
}

MountTable::~MountTable() {
    if (lock_fd >= 0)
        close(lock_fd);
}

int MountTable::save() {
    std::string text;
    for (const MountEntry& e : entries)
        text += e.dev + " " + e.dir + " " + e.type + " " + e.opts + " 0 0\n";
    return write_replace(plat_mounts_path(), text);
}

void board_sleep_ms(unsigned ms) { plat_sleep_ms(ms); }

int power_tool(const Args& a, int power_op) {
    bool force = false;
    unsigned delay_s = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "-f" || a[i] == "--force")
            force = true;
        else if (a[i] == "-d" && i + 1 < a.size())
            delay_s = static_cast<unsigned>(atoi(a[++i].c_str()));
        else if (a[i] == "-w") {
            trace_tool(a, 0); // only the record of the event: nothing to do
            return 0;
        }
    }
    trace_tool(a, 0);
    if (delay_s > 0)
        board_sleep_ms(delay_s * 1000);
    BoardRequest rq;
    memset(&rq, 0, sizeof rq);
    snprintf(rq.dev, sizeof rq.dev, "power");
    if (!force) {
        // The init's part: every process but init and this one gets
        // SIGTERM, a second to end, then SIGKILL.
        plat_sync();
        rq.op = VB_POWER_KILLALL;
        rq.arg[0] = SIGTERM;
        vb_request(&rq, nullptr);
        board_sleep_ms(1000);
        rq.arg[0] = SIGKILL;
        vb_request(&rq, nullptr);
    }
    rq.op = power_op;
    rq.arg[0] = 0;
    BoardReply rp;
    if (vb_request(&rq, &rp) < 0 || rp.ret != 0) {
        fprintf(stderr, "%s: the board refused the request\n", a[0].c_str());
        return 1;
    }
    // The board ends this process with the boot.
    for (;;)
        board_sleep_ms(1000);
}

} // namespace shim
