// gps_receiver.cpp - see gps_receiver.h.
#include "board/models/gps_receiver.h"

#include <math.h>
#include <stdio.h>
#include <time.h>

namespace vb {

namespace {

// The largest UBX payload taken from the line; a longer length is noise.
constexpr size_t kUbxMaxPayload = 512;

// Returns the NMEA time "hhmmss.00" and writes the date "ddmmyy" through `date`; gmtime counts
// months from 0, hence the +1, and only the last two digits of the year are kept.
std::string utc_fields(int64_t utc_s, std::string* date)
{
    time_t t = static_cast<time_t>(utc_s);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100);
    *date = buf;
    snprintf(buf, sizeof buf, "%02d%02d%02d.00", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool is_rmc_line(const std::string& line)
{
    // Positions 1 and 2 hold the talker, so "$GPRMC" and "$GNRMC" both match; the size check keeps
    // compare within the string.
    return line.size() >= 6 && line[0] == '$' && line.compare(3, 3, "RMC") == 0;
}

} // namespace

std::string gps_sentence(const std::string& body)
{
    // The checksum is the XOR of every byte between "$" and "*"; a body of just "A" (0x41) gives
    // "*41".
    unsigned sum = 0;
    for (unsigned char c : body)
        sum ^= c;
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

std::string gps_coordinate(double degrees, bool longitude)
{
    // In units of 1/10000 minute, so that the minutes never round up to 60.
    long long units = llround(fabs(degrees) * 60 * 10000);
    // Example: 37.5665 degrees gives 22539900 units, so deg 37, rest 339900, minutes 33 and
    // fraction 9900, printed as "3733.9900,N".
    long long deg = units / 600000, rest = units % 600000;
    char buf[40];
    snprintf(buf, sizeof buf, longitude ? "%03lld%02lld.%04lld,%c" : "%02lld%02lld.%04lld,%c", deg, rest / 10000,
             rest % 10000, longitude ? (degrees < 0 ? 'W' : 'E') : (degrees < 0 ? 'S' : 'N'));
    return buf;
}

std::vector<std::string> gps_second(bool fix, int64_t utc_s, double lat, double lon, double speed_kmh)
{
    std::string date;
    std::string time = utc_fields(utc_s, &date);
    if (!fix) {
        return {
            gps_sentence("GPRMC," + time + ",V,,,,,,," + date + ",,,N"),
            gps_sentence("GPGGA," + time + ",,,,,0,00,99.99,,,,,,"),
            gps_sentence("GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99"),
            gps_sentence("GPGSV,1,1,00"),
        };
    }
    char knots[32];
    // 1 knot is 1.852 km/h, so 100 km/h is printed as "54.0".
    snprintf(knots, sizeof knots, "%.1f", speed_kmh / 1.852);
    const std::string pos = gps_coordinate(lat, false) + "," + gps_coordinate(lon, true);
    return {
        gps_sentence("GPRMC," + time + ",A," + pos + "," + knots + ",0.0," + date + ",,,A"),
        gps_sentence("GPGGA," + time + "," + pos + ",1,08,0.9,38.0,M,18.5,M,,"),
        gps_sentence("GPGSA,A,3,02,05,09,12,15,18,21,25,,,,,1.6,0.9,1.3"),
        gps_sentence("GPGSV,2,1,08,02,45,050,42,05,30,120,38,09,60,210,44,12,15,300,33"),
        gps_sentence("GPGSV,2,2,08,15,50,080,40,18,20,160,35,21,70,250,45,25,10,330,30"),
    };
}

void ubx_checksum(const uint8_t* from, size_t n, uint8_t* ck_a, uint8_t* ck_b)
{
    // Both sums wrap at 256 through the uint8_t casts; b adds up each running value of a.
    uint8_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = static_cast<uint8_t>(a + from[i]);
        b = static_cast<uint8_t>(b + a);
    }
    *ck_a = a;
    *ck_b = b;
}

std::vector<uint8_t> ubx_ack(uint8_t cls, uint8_t id)
{
    std::vector<uint8_t> f = {0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, cls, id, 0, 0};
    // The checksum covers the six bytes from class through payload, and its two bytes land at
    // indices 8 and 9.
    ubx_checksum(&f[2], 6, &f[8], &f[9]);
    return f;
}

void UbxReader::feed(const uint8_t* data, size_t n, std::vector<UbxFrame>& out)
{
    // Bytes before `at` are consumed or skipped and erased at the end; a partial frame stays
    // buffered for the next call.
    buf_.insert(buf_.end(), data, data + n);
    size_t at = 0;
    for (;;) {
        while (at < buf_.size() && buf_[at] != 0xB5)
            ++at;
        // A lone trailing 0xB5 is kept, since it may start a frame.
        if (buf_.size() - at < 2)
            break;
        if (buf_[at + 1] != 0x62) {
            // Any rejected start moves on by only one byte, so a frame beginning inside the
            // rejected bytes is still found.
            ++at;
            continue;
        }
        if (buf_.size() - at < 6)
            break;
        // The length is little-endian. Capping it keeps a noise length from holding bytes while
        // waiting for a frame that will never complete.
        size_t len = buf_[at + 4] | static_cast<size_t>(buf_[at + 5]) << 8;
        if (len > kUbxMaxPayload) {
            ++at;
            continue;
        }
        // 8 is six header bytes plus two checksum bytes.
        if (buf_.size() - at < 8 + len)
            break;
        uint8_t a, b;
        ubx_checksum(&buf_[at + 2], 4 + len, &a, &b);
        if (a != buf_[at + 6 + len] || b != buf_[at + 7 + len]) {
            ++at;
            continue;
        }
        out.push_back({buf_[at + 2], buf_[at + 3], std::vector<uint8_t>(&buf_[at], &buf_[at] + 8 + len)});
        at += 8 + len;
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(at));
}

std::vector<std::vector<std::string>> gps_capture_seconds(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        // Each line keeps its '\n', and a last line without one is kept as well.
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    bool any_rmc = false;
    for (const std::string& l : lines)
        any_rmc = any_rmc || is_rmc_line(l);
    std::vector<std::vector<std::string>> seconds;
    bool group_has_rmc = false;
    for (const std::string& l : lines) {
        bool rmc = is_rmc_line(l);
        // Example: GGA, RMC, GSA, RMC gives the groups {GGA, RMC, GSA} and {RMC}, because a group
        // closes only at its second RMC.
        if (seconds.empty() || !any_rmc || (rmc && group_has_rmc)) {
            seconds.emplace_back();
            group_has_rmc = false;
        }
        seconds.back().push_back(l);
        group_has_rmc = group_has_rmc || rmc;
    }
    return seconds;
}

} // namespace vb
