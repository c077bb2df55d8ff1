// loadheximg on arbitrary file contents (the HEX file comes from the SD
// card). Checks that every stored record lies inside the image and points
// at its own address there.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "devices/hex2bin.h"

namespace {
char s_path[64];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (s_path[0] == '\0')
        snprintf(s_path, sizeof s_path, "/tmp/fuzz-loadheximg-%d.hex", static_cast<int>(getpid()));
    FILE* f = fopen(s_path, "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    static std::vector<uint8_t> image(HEX_IMAGE_SIZE);
    HexRecTable table{};
    int r = loadheximg(s_path, &table, image.data());
    unlink(s_path);
    if (r == 0 && table.data[0] != nullptr) {
        if (table.last < 0 || table.last >= HEX_MAX_RECORDS)
            abort();
        for (int i = 0; i <= table.last; ++i) {
            if (table.address[i] < 0 || table.count[i] < 0 || table.address[i] + table.count[i] > HEX_IMAGE_SIZE ||
                table.data[i] != image.data() + table.address[i])
                abort();
        }
    }
    return 0;
}
