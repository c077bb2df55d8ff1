// gps_receiver.h - the board's GPS receiver, pure parts: the NMEA lines of
// one second, UBX frames read from the line, the ACK-ACK answer, and the
// grouping of a capture file into seconds. For the model and tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vb {

// Default position at power-on: Seoul City Hall, standing still.
constexpr double kGpsDefaultLat = 37.5665;
constexpr double kGpsDefaultLon = 126.9780;

enum class GpsMode { Off, NoFix, Fix, File };

// "$" body "*" checksum CR LF.
std::string gps_sentence(const std::string& body);

// The lines a receiver sends in one second at UTC `utc_s` (seconds since
// 1970): RMC, GGA, GSA and GSV, with a fix at lat/lon (degrees, north and
// east positive) moving at `speed_kmh`, or without a fix.
std::vector<std::string> gps_second(bool fix, int64_t utc_s, double lat, double lon, double speed_kmh);

// "ddmm.mmmm,N" / "dddmm.mmmm,E": a coordinate with its hemisphere.
std::string gps_coordinate(double degrees, bool longitude);

// A UBX frame read from the line.
struct UbxFrame {
    uint8_t cls;
    uint8_t id;
    std::vector<uint8_t> bytes; // the whole frame, sync to checksum
};

// Collects the bytes the program writes and cuts whole UBX frames out of
// them; bytes that are not part of a frame with a good checksum are
// skipped. The pending bytes stay bounded.
class UbxReader {
public:
    void feed(const uint8_t* data, size_t n, std::vector<UbxFrame>& out);
    size_t pending() const { return buf_.size(); }

private:
    std::vector<uint8_t> buf_;
};

// The two UBX checksum bytes over class, id, length and payload.
void ubx_checksum(const uint8_t* from, size_t n, uint8_t* ck_a, uint8_t* ck_b);
// ACK-ACK for a frame of class/id.
std::vector<uint8_t> ubx_ack(uint8_t cls, uint8_t id);

// A capture replayed at its own pace: its lines (line ends kept) in groups,
// one group a second. A group starts at each RMC sentence (any talker);
// lines before the first RMC join the first group; a capture without RMC
// sends one line a second.
std::vector<std::vector<std::string>> gps_capture_seconds(const std::string& text);

} // namespace vb
