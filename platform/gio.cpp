// GPIO line file names. The recorder's kernel exposes "/proc/gio/gio%d";
// procfs cannot hold the virtual board's lines, so the board keeps them in
// its own folder.
#include <stdio.h>
#include <string.h>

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
} // namespace

void plat_gio_set_dir(const char* dir) {
    if (dir == nullptr) {
        s_override = false;
        return;
    }
    snprintf(s_dir.data(), s_dir.size(), "%s", dir);
    s_override = true;
}

int plat_gio_name(char* buf, size_t size, int line) {
    return snprintf(buf, size, "%s/gio%d", s_override ? s_dir.data() : kDefaultDir, line);
}
