// gps_test_util.h - helpers the GPS tests share.
#pragma once

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>

#include "board/models/gps_receiver.h"

namespace gpstest {

// UTC seconds of a calendar time, by the C library.
inline int64_t utc(int year, int month, int day, int h, int m, int s)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return timegm(&t);
}

// The two checksum characters of a sentence body.
inline std::string checksumOf(const std::string& body)
{
    std::string framed = vb::gps_sentence(body); // "$" body "*" hh CR LF
    return framed.substr(framed.size() - 4, 2);
}

} // namespace gpstest
