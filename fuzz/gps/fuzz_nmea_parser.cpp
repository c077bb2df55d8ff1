// The NMEA parser fed with any bytes. The first byte chooses how: raw, as
// the receiver would send them (framing and checksum errors), or as lines
// that get a correct checksum each, so the decoder sees arbitrary fields.
// Further control bytes restart the parser as the silence rules do.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "board/models/gps_receiver.h"
#include "gps/nmea_parser.h"

namespace {

void check(const GpsParser& p)
{
    if (p.sentenceLength < 0 || p.sentenceLength > GpsParser::MAX_SENTENCE || p.sentence[GpsParser::MAX_SENTENCE] != 0)
        abort();
    const GpsParser::State* s = p.currentState;
    if (s != &p.StateIdle && s != &p.StateWaitForStartByte && s != &p.StateBuffering && s != &p.StateWaitForCheckSum)
        abort();
    if (!isfinite(p.fix.fixTime) || !isfinite(p.fix.latitude) || !isfinite(p.fix.longitude))
        abort();
}

void put(GpsParser& p, unsigned char c)
{
    p.currentState->put_char(c);
    check(p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Checksum errors are printed; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    disconnect_count = 0;
    MyGpsParser p;
    const bool withChecksums = data[0] & 1;
    std::string line;
    for (size_t i = 1; i < size; i++) {
        unsigned char c = data[i];
        if (c == 0xFF) { // the program's resynchronisation
            p.currentState->off();
            check(p);
            p.currentState->on();
            check(p);
            continue;
        }
        if (!withChecksums) {
            put(p, c);
            continue;
        }
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        for (unsigned char b : vb::gps_sentence(line))
            put(p, b);
        line.clear();
    }
    for (unsigned char b : vb::gps_sentence(line))
        put(p, b);
    return 0;
}
