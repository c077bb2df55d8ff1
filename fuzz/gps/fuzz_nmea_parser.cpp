// The NMEA parser fed with any bytes. The first byte chooses how: raw, as
// the receiver would send them (framing and checksum errors), or as lines
// that get a correct checksum each, so the decoder sees arbitrary fields.
// Further control bytes restart the parser as the silence rules do. The
// same bytes byte by byte and in reads of any size end in the same fix;
// the input as text reads as the same number as scanf reads it.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/models/gps_receiver.h"
#include "gps/gps_inf.h"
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

namespace {

// The input as the bytes the parser gets, cut where the program restarts it.
std::vector<std::string> runs_of(const uint8_t* data, size_t size)
{
    const bool withChecksums = data[0] & 1;
    std::vector<std::string> runs(1);
    std::string line;
    for (size_t i = 1; i < size; i++) {
        unsigned char c = data[i];
        if (c == 0xFF) { // the program's resynchronisation
            runs.emplace_back();
            continue;
        }
        if (!withChecksums) {
            runs.back() += (char)c;
            continue;
        }
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        runs.back() += vb::gps_sentence(line);
        line.clear();
    }
    runs.back() += vb::gps_sentence(line);
    return runs;
}

struct Outcome {
    GpsData fix;
    int disconnects;
    int sentenceLength;
};

// One byte at a time through the current state, checked after each; or in
// reads of varying size through feed.
Outcome parse(const std::vector<std::string>& runs, bool byByte)
{
    disconnect_count = 0;
    SetGpsState(GPS_STATE_NONE);
    MyGpsParser p;
    for (size_t r = 0; r < runs.size(); r++) {
        if (r > 0) {
            p.currentState->off();
            check(p);
            p.currentState->on();
            check(p);
        }
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(runs[r].data());
        const size_t n = runs[r].size();
        for (size_t at = 0, step = 1; at < n; at += step, step = step % 97 + 1) {
            if (byByte) {
                put(p, bytes[at]);
                step = 1;
                continue;
            }
            p.feed(bytes + at, step < n - at ? step : n - at);
            check(p);
        }
    }
    return Outcome{p.fix, disconnect_count, p.sentenceLength};
}

// The decimal reader of coordinates against scanf's reading of the same text.
void compare_decimal(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    double want = 0, got = 0;
    const int scanned = sscanf(text.c_str(), "%lf", &want);
    const int read = NmeaReadDecimal(text.c_str(), &got);
    // Coordinates take finite values only (inf and nan are refused after).
    const bool wantOk = scanned == 1 && isfinite(want), gotOk = read == 0 && isfinite(got);
    if (wantOk != gotOk || (gotOk && memcmp(&want, &got, sizeof got) != 0))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    compare_decimal(data + 1, size - 1);
    const std::vector<std::string> runs = runs_of(data, size);
    const Outcome one = parse(runs, true), fed = parse(runs, false);
    if (memcmp(&one.fix, &fed.fix, sizeof one.fix) != 0 || one.disconnects != fed.disconnects ||
        one.sentenceLength != fed.sentenceLength)
        abort();
    return 0;
}
