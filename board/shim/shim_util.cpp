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

#include "board/fsutil.h"
#include "board/proto.h"
#include "board/shim/shim.h"
#include "platform/platform.h"

namespace shim {
namespace {

const Medium kSd = {"sd", VB_DIR "/media/sd", VB_DIR "/media/sd-ro", "vfat"};
const Medium kNand = {"nand", VB_DIR "/media/nand", nullptr, "jffs2"};
const Medium kData = {"data", VB_DIR "/media/data", nullptr, "vfat"};

const char* const kLock = VB_DIR "/storage/lock";

// A halt, power-off or reboot waits this long at most for the processes
// it asked to end.
constexpr unsigned kTermGraceMs = 10000;
constexpr unsigned kTermPollMs = 100;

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
    std::string s;
    vb::read_file(std::string(VB_DIR "/storage/") + m.name, s, 64);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

void set_medium_state(const Medium& m, const char* state) {
    vb::write_file(std::string(VB_DIR "/storage/") + m.name, std::string(state) + "\n");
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

// A format or an erase writes the device itself: it has reached the
// medium when the tool ends.
int wipe(const Medium& m) {
    int r = vb::empty_dir(m.folder);
    plat_sync();
    return r;
}

int tool_sync(const Args& a) {
    plat_sync();
    trace_tool(a, 0);
    return 0;
}

void set_label(const Medium& m, const std::string& label) {
    vb::write_file(std::string(VB_DIR "/media/labels/") + m.name, label + "\n");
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
    return vb::write_file(plat_mounts_path(), text);
}

void board_sleep_ms(unsigned ms) { plat_sleep_ms(ms); }

namespace {

// Whether a board process other than init and this one is still running
// (a zombie has ended).
bool others_running(void) {
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return false;
    const long self = static_cast<long>(getpid());
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 1 || pid == self)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = fopen(path, "r");
        if (f == nullptr)
            continue;
        char text[512] = "";
        const size_t n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = '\0';
        // "pid (name) S ...": the state follows the last parenthesis.
        const char* close = strrchr(text, ')');
        if (close != nullptr && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X') {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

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
        // SIGTERM and the time to end (at most kTermGraceMs, as an init's
        // shutdown scripts give it), then SIGKILL. A program's handler
        // that asks the MICOM for a reset meanwhile restarts the unit.
        rq.op = VB_POWER_KILLALL;
        rq.arg[0] = SIGTERM;
        vb_request(&rq, nullptr);
        for (unsigned waited = 0; waited < kTermGraceMs && others_running(); waited += kTermPollMs)
            board_sleep_ms(kTermPollMs);
        rq.arg[0] = SIGKILL;
        vb_request(&rq, nullptr);
    }
    // As the tools do (also when forced): what was written reaches the
    // media before the power goes.
    plat_sync();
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
