// mkdosfs: formatting a medium empties its folder and gives it the volume
// label. It takes the board time a real format takes, so that callers
// watching for the process (a progress picture) can see it run.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "board/fsutil.h"
#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {
namespace {

// A format writes the boot sectors and the root folder, then the two FATs.
// With 32 KiB clusters a FAT32 table takes 128 KiB per GiB of medium, so
// 256 KiB for the pair, and a card writes such small blocks at about
// 0.5 MiB/s: half a second per GiB, after half a second for the start.
// The default 8 GiB card takes 4.5 s; the flash partitions (tens of MiB)
// half a second.
constexpr unsigned kFormatStartMs = 500;
constexpr unsigned kFormatMsPerGiB = 500;

unsigned medium_gib(const Medium& m) {
    if (std::string(m.name) != "sd")
        return 0;
    std::string text;
    vb::read_file(VB_DIR "/storage/sd-size", text, 32);
    long gib = strtol(text.c_str(), nullptr, 10);
    return gib >= 1 && gib <= 2048 ? static_cast<unsigned>(gib) : 8;
}

int fail(const Args& a, const std::string& msg) {
    fprintf(stderr, "mkfs.fat: %s\n", msg.c_str());
    trace_tool(a, 1);
    return 1;
}

} // namespace

int tool_mkdosfs(const Args& a) {
    std::string dev;
    std::string label = "NO NAME"; // mkfs.fat's own when -n is not given
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& w = a[i];
        // Options with a value: -s -n -F -S -f -r -R -i -h -m -b -C -l -g
        if (w.size() == 2 && w[0] == '-' && std::string("snFSfrRihmbClg").find(w[1]) != std::string::npos) {
            if (w[1] == 'n' && i + 1 < a.size())
                label = a[i + 1].substr(0, 11); // a FAT label has 11 characters
            ++i;
        } else if (!w.empty() && w[0] != '-' && dev.empty()) {
            dev = w;
        }
    }
    printf("mkfs.fat 4.2 (2021-01-31)\n");
    if (dev.empty())
        return fail(a, "no device specified.");
    struct stat st;
    if (stat(dev.c_str(), &st) < 0)
        return fail(a, "unable to open " + dev + ": No such file or directory");
    bool whole;
    const Medium* m = medium_of_device(dev, &whole);
    if (m == nullptr)
        return fail(a, "unable to open " + dev + ": the board formats only its card and flash");
    std::string state = medium_state(*m);
    if (state == "readonly")
        return fail(a, "unable to open " + dev + ": Read-only file system");
    board_sleep_ms(kFormatStartMs + kFormatMsPerGiB * medium_gib(*m));
    if (wipe(*m) < 0)
        return fail(a, "unable to format " + dev);
    set_label(*m, label);
    if (state == "corrupt")
        set_medium_state(*m, "good");
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
