// The board reads the OSD planes file that programs inside the sandbox
// write: any header and any size must give a picture or a refusal.
// Run: fuzz_osd_snapshot -max_len=65536 CORPUS_DIR
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "board/models/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("osd", 0);
    if (fd < 0 || ftruncate(fd, 0) < 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    std::string err;
    vb::osd_snapshot("/proc/self/fd/" + std::to_string(fd), "/dev/null", err);
    return 0;
}
