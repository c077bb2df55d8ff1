// hwclock: the unit's RTC, kept by the board ("clock" device requests).
// -r/--show reads it, -w/--systohc copies the system clock into it,
// -s/--hctosys the other way, --set --date "YYYY-MM-DD hh:mm[:ss]" sets it.
// -u/--utc and -l/--localtime change nothing: the unit keeps local time.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {
namespace {

enum Op { kShow, kSysToHc, kHcToSys, kSet };

// Packs the 64-bit seconds into two 32-bit arguments, low word in arg[0] and high word in arg[1];
// for example 0x100000002 gives arg[0] = 2 and arg[1] = 1. It returns -1 when the request fails or
// the board replies with a non-zero ret. A null rp uses a local scratch reply, for callers that
// need only success.
int request(int op, int64_t seconds, BoardReply* rp) {
    BoardRequest rq;
    memset(&rq, 0, sizeof rq);
    snprintf(rq.dev, sizeof rq.dev, "clock");
    rq.op = op;
    uint64_t s = static_cast<uint64_t>(seconds);
    rq.arg[0] = static_cast<int32_t>(s & 0xffffffffu);
    rq.arg[1] = static_cast<int32_t>(s >> 32);
    BoardReply scratch;
    if (rp == nullptr)
        rp = &scratch;
    return vb_request(&rq, rp) < 0 || rp->ret != 0 ? -1 : 0;
}

// Every exit of tool_hwclock goes through here, so each run leaves a tool trace entry with its
// exit code.
int done(const Args& a, int code) {
    trace_tool(a, code);
    return code;
}

// Tries the formats in order and accepts one only if strptime consumed the whole text; an empty
// date matches none. tm is zeroed before each attempt, so with "%H:%M" the seconds stay 0. timegm
// reads the fields as UTC.
bool parse_date(const std::string& text, int64_t& seconds) {
    struct tm tm;
    for (const char* fmt : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S"}) {
        memset(&tm, 0, sizeof tm);
        const char* end = strptime(text.c_str(), fmt, &tm);
        if (end != nullptr && *end == '\0') {
            seconds = static_cast<int64_t>(timegm(&tm));
            return true;
        }
    }
    return false;
}

} // namespace

int tool_hwclock(const Args& a) {
    Op op = kShow;
    std::string date;
    // The last operation flag wins. Clustered short flags such as "-rw" act letter by letter, so
    // that one ends as kSysToHc; other letters, including u and l, are ignored.
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& w = a[i];
        if (w == "--show" || w == "--get")
            op = kShow;
        else if (w == "--systohc")
            op = kSysToHc;
        else if (w == "--hctosys")
            op = kHcToSys;
        else if (w == "--set")
            op = kSet;
        else if (w.compare(0, 7, "--date=") == 0)
            date = w.substr(7);
        else if (w == "--date" && i + 1 < a.size())
            date = a[++i];
        else if (w == "-f" && i + 1 < a.size())
            ++i; // another RTC device: the unit has one
        else if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
            for (char c : w.substr(1)) {
                if (c == 'r')
                    op = kShow;
                else if (c == 'w')
                    op = kSysToHc;
                else if (c == 's')
                    op = kHcToSys;
            }
        }
    }
    switch (op) {
    case kSysToHc:
        return done(a, request(VB_CLOCK_RTC_FROM_SYS, 0, nullptr) < 0 ? 1 : 0);
    case kHcToSys:
        return done(a, request(VB_CLOCK_SYS_FROM_RTC, 0, nullptr) < 0 ? 1 : 0);
    // --set without --date leaves date empty, which fails parsing and exits 1.
    case kSet: {
        int64_t seconds;
        if (!parse_date(date, seconds)) {
            fprintf(stderr, "hwclock: invalid date '%s'\n", date.c_str());
            return done(a, 1);
        }
        return done(a, request(VB_CLOCK_RTC_SET, seconds, nullptr) < 0 ? 1 : 0);
    }
    // Only kShow reaches the RTC read below; the other cases return.
    case kShow:
        break;
    }
    BoardReply rp;
    if (request(VB_CLOCK_RTC_READ, 0, &rp) < 0) {
        fprintf(stderr, "hwclock: cannot read the RTC\n");
        return done(a, 1);
    }
    // Rejoins val[0] (low) and val[1] (high). Each goes through uint32_t so that a negative low
    // word cannot sign-extend into the high half.
    time_t t = static_cast<time_t>(static_cast<uint32_t>(rp.val[0]) | (static_cast<uint64_t>(static_cast<uint32_t>(rp.val[1])) << 32));
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    // The time is printed as UTC with a fixed zero fraction and "+00:00" offset.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000000+00:00", &tm);
    printf("%s\n", text);
    return done(a, 0);
}

} // namespace shim
