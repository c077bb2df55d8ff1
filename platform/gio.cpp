// GPIO line file names. The recorder's kernel exposes "/proc/gio/gio%d";
// procfs cannot hold the virtual board's lines, so the board keeps them in
// its own folder.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "platform/platform.h"

namespace {
#if defined(DVR_PLATFORM_TARGET)
constexpr const char* kDefaultDir = "/proc/gio";
#else
constexpr const char* kDefaultDir = "/board/gio";
#endif
std::array<char, 256> s_dir{};
std::atomic<bool> s_override{false};

// Output lines kept open once written: the watchdog and the lamps are
// written several times a second, and a name and an open per write cost
// more than the write. The descriptor + 1, so that 0 is "not open".
constexpr int kKeptLines = 128;
std::array<std::atomic<int>, kKeptLines> s_kept{};

void close_kept() {
    for (std::atomic<int>& kept : s_kept) {
        const int fd = kept.exchange(0) - 1;
        if (fd >= 0)
            close(fd);
    }
}
} // namespace

void plat_gio_set_dir(const char* dir) {
    close_kept();
    if (dir == nullptr) {
        s_override = false;
        return;
    }
    snprintf(s_dir.data(), s_dir.size(), "%s", dir);
    s_override = true;
}

int plat_gio_kept_fd(int line) {
    if (line < 0 || line >= kKeptLines) {
        errno = EINVAL;
        return -1;
    }
    std::atomic<int>& kept = s_kept[static_cast<size_t>(line)];
    const int known = kept.load() - 1;
    if (known >= 0)
        return known;
    char name[300];
    plat_gio_name(name, sizeof name, line);
    const int fd = open(name, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int expected = 0;
    if (!kept.compare_exchange_strong(expected, fd + 1)) {
        close(fd); // another thread kept its own first
        return expected - 1;
    }
    return fd;
}

int plat_gio_name(char* buf, size_t size, int line) {
    return snprintf(buf, size, "%s/gio%d", s_override ? s_dir.data() : kDefaultDir, line);
}
