// The board's GPS receiver, its pure parts: the lines of a second read back
// by the product's parser, UBX frames cut from the line, the ACK-ACK, and
// a capture replayed second by second.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "board/models/gps_receiver.h"
#include "gps/gps_inf.h"
#include "gps/nmea_parser.h"
#include "tests/gps/gps_test_util.h"

namespace {

// A parser that keeps a copy of every fix handed to handler; feed pushes each byte through the
// current state's put_char, one byte at a time.
class Collect : public GpsParser {
public:
    void handler(char* name, GpsData* f) override { fixes.push_back(*f); }
    void feed(const std::vector<std::string>& lines)
    {
        for (const std::string& l : lines)
            for (unsigned char c : l)
                currentState->put_char(c);
    }
    std::vector<GpsData> fixes;
};

using gpstest::utc;

TEST(GpsReceiver, SecondWithFixReadsBackThroughTheParser)
{
    struct Case {
        double lat, lon, kmh;
        int64_t t;
        int published_kmh; // the parser keeps whole knots: 15.0 kn is 27 km/h
    } cases[] = {
        {vb::kGpsDefaultLat, vb::kGpsDefaultLon, 0, utc(2026, 12, 15, 2, 32, 41), 0},
        {-33.8688, 151.2093, 50, utc(2024, 2, 29, 23, 59, 59), 50},
        {40.7128, -74.0060, 100, utc(2025, 1, 1, 0, 0, 0), 100},
        {0.00001, -0.00001, 27.78, utc(2030, 6, 30, 12, 0, 0), 27},
    };
    for (const Case& c : cases) {
        // disconnect_count is global and the parser raises it on an RMC without a fix, so each
        // case starts it at zero.
        disconnect_count = 0;
        Collect p;
        std::vector<std::string> lines = vb::gps_second(true, c.t, c.lat, c.lon, c.kmh);
        EXPECT_EQ(lines.size(), 5u);
        testing::internal::CaptureStdout();
        p.feed(lines);
        // The parser prints on a checksum error, so empty output means each generated line's
        // checksum holds.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no checksum error
        ASSERT_EQ(p.fixes.size(), 1u);
        EXPECT_EQ(p.fixes[0].fixTime, (double)c.t);
        EXPECT_NEAR(p.fixes[0].latitude, c.lat, 1e-6);
        EXPECT_NEAR(p.fixes[0].longitude, c.lon, 1e-6);
        EXPECT_EQ(p.fixes[0].speedKmh, c.published_kmh);
    }
}

TEST(GpsReceiver, SecondWithoutFixPublishesNothing)
{
    disconnect_count = 0;
    Collect p;
    testing::internal::CaptureStdout();
    p.feed(vb::gps_second(false, utc(2026, 1, 2, 3, 4, 5), 0, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(p.fixes.empty());
    // The single count shows the second's RMC was read and refused for its status.
    EXPECT_EQ(disconnect_count, 1);
}

TEST(GpsReceiver, CoordinateMinutesNeverReachSixty)
{
    // 37.99999999 gives 59.9999994 minutes, which would print as 60.0000 at four places; the carry
    // goes into the degrees instead, giving 3800.0000.
    EXPECT_EQ(vb::gps_coordinate(37.99999999, false), "3800.0000,N");
    // Longitude takes three degree digits: 0.11 degrees is 6.6 minutes, and the sign only picks W.
    EXPECT_EQ(vb::gps_coordinate(-105.11, true), "10506.6000,W");
    EXPECT_EQ(vb::gps_coordinate(-0.5, false), "0030.0000,S");
}

TEST(GpsReceiver, AckAck)
{
    std::vector<uint8_t> a = vb::ubx_ack(0x06, 0x24);
    // Class 0x05, id 0x01, length 2, a payload of the acknowledged class and id, then the
    // checksum.
    EXPECT_EQ(a, (std::vector<uint8_t>{0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x24, 0x32, 0x5B}));
}

TEST(GpsReceiver, UbxFramesAreCutFromNoiseAndPieces)
{
    const std::vector<uint8_t> rst = {0xB5, 0x62, 0x06, 0x04, 0x04, 0x00, 0xFF, 0x87, 0x02, 0x00, 0x96, 0xF9};
    const std::vector<uint8_t> nmea = {0xB5, 0x62, 0x06, 0x17, 0x04, 0x00, 0x20, 0x23, 0x00, 0x02, 0x66, 0xD4};
    std::vector<uint8_t> bad = nmea;
    // Flipping the low bit of the last checksum byte makes this copy fail its check.
    bad.back() ^= 1;
    // Noise, including two lone 0xB5 bytes not followed by 0x62, the second one directly before
    // the first real frame.
    std::vector<uint8_t> stream = {'x', 0xB5, 'y', 0xB5};
    stream.insert(stream.end(), rst.begin(), rst.end());
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), {0xB5, 0x62, 0x06, 0x00, 0xFF, 0xFF}); // length beyond any frame
    stream.insert(stream.end(), nmea.begin(), nmea.end());
    vb::UbxReader r;
    std::vector<vb::UbxFrame> out;
    // Five-byte reads split every frame at a different place, so the reader has to carry partial
    // frames across feed calls.
    for (size_t i = 0; i < stream.size(); i += 5)
        r.feed(&stream[i], std::min<size_t>(5, stream.size() - i), out);
    // Only the two valid frames come out: the bad checksum is dropped, the impossible length is
    // skipped without swallowing the frame after it, and nothing is left buffered.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, rst);
    EXPECT_EQ(out[1].bytes, nmea);
    EXPECT_EQ(out[1].cls, 0x06);
    EXPECT_EQ(out[1].id, 0x17);
    EXPECT_EQ(r.pending(), 0u);
}

TEST(GpsReceiver, CaptureIsSentOneRmcSecondAtATime)
{
    const std::string text = "$GPGSV,1*00\r\n$GPRMC,1*00\r\n$GPGGA,1*00\r\n$GNRMC,2*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00";
    std::vector<std::vector<std::string>> s = vb::gps_capture_seconds(text);
    // Each RMC, of GP or GN talker, starts a new second; lines before the first RMC stay with it,
    // and a last line without CRLF is kept as it is.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (std::vector<std::string>{"$GPGSV,1*00\r\n", "$GPRMC,1*00\r\n", "$GPGGA,1*00\r\n"}));
    EXPECT_EQ(s[1], (std::vector<std::string>{"$GNRMC,2*00\r\n", "$GPGSA,2*00\r\n"}));
    EXPECT_EQ(s[2], (std::vector<std::string>{"$GPRMC,3*00"}));
    std::vector<std::vector<std::string>> plain = vb::gps_capture_seconds("$GPGGA,1\n$GPGGA,2\n");
    // Two GGA lines without any RMC give two seconds.
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_TRUE(vb::gps_capture_seconds("").empty());
}

} // namespace
