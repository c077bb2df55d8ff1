// The board's receiver with any input: the bytes a program writes to the
// serial line (cut into UBX frames) and a capture file to replay.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "board/models/gps_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vb::UbxReader r;
    std::vector<vb::UbxFrame> frames;
    // Pieces of varying size, as reads from the pty return them.
    for (size_t at = 0, step = 1; at < size; at += step, step = step % 13 + 1)
        r.feed(data + at, step < size - at ? step : size - at, frames);
    for (const vb::UbxFrame& f : frames)
        if (f.bytes.size() < 8 || f.bytes[0] != 0xB5 || f.bytes[1] != 0x62 || f.bytes[2] != f.cls)
            abort();
    if (r.pending() > 520)
        abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    for (const std::vector<std::string>& second : vb::gps_capture_seconds(text))
        for (const std::string& l : second)
            total += l.size();
    if (total != size)
        abort();
    return 0;
}
