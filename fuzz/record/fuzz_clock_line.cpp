// Any line of a clock-setting file: the parser reads only the line's own
// characters (a short line reads as NUL beyond its end), takes exactly the
// lines that do not start with NUL, and every field it fills comes from
// two (four for the year) digits of xtod.
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>

#include "app/record/enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A line as fgets leaves it: at most 256 bytes, then NUL.
    std::string line(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    struct tm tm;
    const int taken = EncParseClockLine(line.c_str(), &tm);
    if (taken != (line.c_str()[0] != '\0' ? 1 : 0))
        __builtin_trap();
    if (!taken)
        return 0;
    // Each digit is 0..15 or 255.
    if (tm.tm_mon < -1 || tm.tm_mon > 255 * 11 - 1 || tm.tm_sec < 0 || tm.tm_sec > 255 * 11)
        __builtin_trap();
    if (tm.tm_year < -1900 || tm.tm_year > 255 * 1111 - 1900)
        __builtin_trap();
    return 0;
}
