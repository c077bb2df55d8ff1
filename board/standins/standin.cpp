// standin.cpp - see standin.h.
#include "board/standins/standin.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "board/proto.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t kMagic = 0x53544E44u; // "STND"

// Joins the control directory and `name` as given, with no check on the name, so callers pass the
// bare file names defined in standin.h.
std::string ctl_path(const char* name)
{
    return std::string(STANDIN_CTL_DIR) + "/" + name;
}
} // namespace

StandinShared* standin_shared(const char* path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The file is grown to the struct's size only when it is shorter, and a longer file is left
    // alone; a failed fstat or ftruncate closes the descriptor and yields null.
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(StandinShared)) &&
                                ftruncate(fd, sizeof(StandinShared)) != 0)) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(StandinShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The descriptor can be closed at once because a shared mapping stays valid after its file
    // descriptor is closed.
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    // A new file is all zeros: every field starts at 0, which is its rest
    // state, except the power-off event's generation (none).
    auto* s = static_cast<StandinShared*>(p);
    uint32_t expected = 0;
    // Only the process that finds the magic still zero stores it and marks "no power-off event"
    // with -1. Processes that map the file later see the magic already set and leave every field
    // as it is.
    if (__atomic_compare_exchange_n(&s->magic, &expected, kMagic, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        s->power_off_generation = -1;
    return s;
}

bool standin_flag(const char* name)
{
    return access(ctl_path(name).c_str(), F_OK) == 0;
}

int standin_int(const char* name, int fallback)
{
    FILE* f = fopen(ctl_path(name).c_str(), "r");
    if (f == nullptr)
        return fallback;
    int v = fallback;
    // Any file whose text does not start with an integer gives the fallback. For example, "2500\n"
    // gives 2500, while an empty file gives the fallback.
    if (fscanf(f, "%d", &v) != 1)
        v = fallback;
    fclose(f);
    return v;
}

void standin_consume(const char* name)
{
    // The unlink result is ignored, so consuming a wish that does not exist does nothing.
    unlink(ctl_path(name).c_str());
}

int standin_find_pid(const char* name)
{
    DIR* d = opendir("/proc");
    if (d == nullptr)
        return -1;
    int found = -1;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Only entries whose whole name is a decimal number are processes; "self" or "12a" are
        // skipped.
        if (end == e->d_name || *end != '\0')
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/status", pid);
        FILE* f = fopen(path, "r");
        if (f == nullptr)
            continue;
        char line[128] = "", label[32] = "", proc[64] = "";
        // Only the first status line is read, and its second word is compared; for example, "Name:
        // decode" matches "decode".
        if (fgets(line, sizeof line, f) != nullptr && sscanf(line, "%31s %63s", label, proc) == 2 &&
            strcmp(proc, name) == 0)
            found = static_cast<int>(pid);
        fclose(f);
        // The first match ends the scan; with no match the result stays -1.
        if (found > 0)
            break;
    }
    closedir(d);
    return found;
}

std::string standin_hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; i++) {
        // Each byte gives two digits, high nibble first, so 0xA5 gives "a5"; a size of 0 gives an
        // empty string.
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string standin_clip_name(const char* prefix)
{
    time_t now = plat_time();
    struct tm tm;
    gmtime_r(&now, &tm); // the unit's clock holds local time
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, which is why both are offset before printing.
    snprintf(name, sizeof name, "%s_%04d%02d%02d_%02d%02d%02d.avi", prefix, tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return name;
}

int standin_write_placeholder(const std::string& path, const std::string& what)
{
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return -1;
    fprintf(f, "RIFF vboard placeholder: %s\n", what.c_str());
    // Buffered text may reach the file only at fclose, so its result decides success.
    return fclose(f) == 0 ? 0 : -1;
}

void standin_trace_signal(const char* to, int sig)
{
    char name[64];
    // The receiver's name is escaped as a JSON string into a 64-byte buffer before tracing.
    vb_json_str(name, sizeof name, to);
    vb_tracef("\"kind\":\"signal\",\"to\":%s,\"sig\":%d", name, sig);
}
