// gpsfeed's configuration handshake, the UBX commands, and the publication
// layer's argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gps/gps_inf.h"
#include "gps/gps_port.h"
#include "gps/nmea_parser.h"

namespace {

// A GGA line without a fix; each complete line like it counts as the receiver speaking, and each
// one lets gps_config_line offer the next command.
const std::string kLine = "$GPGGA,120000.00,,,,,0,00,99.99,,,,,,*48\r\n";
// ACK-ACK of CFG-NAV5 (its id byte happens to be "$").
const std::string kAck = std::string("\xB5\x62\x05\x01\x02\x00\x06\x24\x32\x5B", 10);

// Returns what gps_config_line returns for the line's bytes; the tests read it as the command step
// to write now, or -1 when nothing is to be sent.
int scan(GpsConfig* cfg, const std::string& line)
{
    return gps_config_line(cfg, reinterpret_cast<const unsigned char*>(line.data()), (int)line.size());
}

TEST(GpsConfig, FullHandshakeSendsFiveCommands)
{
    GpsConfig cfg;
    testing::internal::CaptureStdout();
    std::vector<int> sent;
    // The first two lines carry no ACK yet yield steps 0 and 1, so step 0 moves on once written
    // whole; each later ACK prints its count and frees the next step, and the sixth line yields -1
    // because step has reached GPS_CONFIG_STEPS.
    const std::string lines[] = {kLine, kLine, kAck + kLine, kAck + kLine, kAck + kLine, kAck + kLine};
    for (const std::string& l : lines) {
        int step = scan(&cfg, l);
        if (step >= 0) {
            sent.push_back(step);
            gps_config_sent(&cfg, true);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "$$ GPS RESEVCE ACK (1)\n$$ GPS RESEVCE ACK (2)\n$$ GPS RESEVCE ACK (3)\n$$ GPS RESEVCE ACK (4)\n");
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(cfg.step, GPS_CONFIG_STEPS);
}

TEST(GpsConfig, UnacknowledgedCommandIsSentAfterEveryLine)
{
    GpsConfig cfg;
    ASSERT_EQ(scan(&cfg, kLine), 0);
    gps_config_sent(&cfg, true);
    // Without an ACK, step 1 is offered again on every line, here twenty times, and never
    // advances.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(scan(&cfg, kLine), 1);
        gps_config_sent(&cfg, true);
    }
    EXPECT_EQ(cfg.step, 1);
}

TEST(GpsConfig, NothingIsSentBeforeTheReceiverTalks)
{
    GpsConfig cfg;
    // Neither noise nor an ACK counts as the receiver talking; only the GGA line starts the
    // handshake at step 0.
    EXPECT_EQ(scan(&cfg, "garbage\r\n"), -1);
    EXPECT_EQ(scan(&cfg, std::string("\xB5\x62\x05\x01\x02\x00\x06\x17\x25\x4E", 10)), -1);
    EXPECT_EQ(scan(&cfg, kLine), 0);
}

TEST(GpsConfig, AckIsFoundAnywhereButNotAcrossReads)
{
    GpsConfig cfg;
    scan(&cfg, kLine);
    gps_config_sent(&cfg, true);
    scan(&cfg, kLine);
    gps_config_sent(&cfg, true); // step 1 awaits
    testing::internal::CaptureStdout();
    // The first three ACK bytes at the end of a read are no ACK, so step 1 is offered again.
    EXPECT_EQ(scan(&cfg, kLine + kAck.substr(0, 3)), 1);
    // A whole ACK set inside a line still counts, and step 2 follows in the same read.
    EXPECT_EQ(scan(&cfg, "$GP" + kAck + "GSV*00\r\n"), 2);
    testing::internal::GetCapturedStdout();
}

TEST(GpsConfig, IncompleteWriteIsRepeatedAndAStaleAckMovesOn)
{
    GpsConfig cfg;
    EXPECT_EQ(scan(&cfg, kLine), 0);
    // A write reported short keeps the step, so the same command is offered on the next line.
    gps_config_sent(&cfg, false);
    EXPECT_EQ(scan(&cfg, kLine), 0);
    gps_config_sent(&cfg, true);
    EXPECT_EQ(scan(&cfg, kLine), 1);
    gps_config_sent(&cfg, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scan(&cfg, kAck + kLine), 2);
    testing::internal::GetCapturedStdout();
    gps_config_sent(&cfg, false); // head_hold not written whole
    // The acknowledgement just seen still counts for the next line.
    EXPECT_EQ(scan(&cfg, kLine), 3);
}

// Every command is a UBX frame of class CFG whose length and checksum hold.
TEST(GpsCommands, AreWellFormedCfgFrames)
{
    struct Cmd {
        const unsigned char* bytes;
        size_t size;
        unsigned char id;
    } cmds[] = {
        {gps_cmd_cold_start, sizeof(gps_cmd_cold_start), 0x04},
        {gps_cmd_set_ana2, sizeof(gps_cmd_set_ana2), 0x23},
        {gps_cmd_static_hold, sizeof(gps_cmd_static_hold), 0x24},
        {gps_cmd_head_hold, sizeof(gps_cmd_head_hold), 0x17},
        {gps_cmd_set_sbas_disbale, sizeof(gps_cmd_set_sbas_disbale), 0x16},
        {gps_cmd_set_tricky, sizeof(gps_cmd_set_tricky), 0x23},
        {gps_cmd_set_ana, sizeof(gps_cmd_set_ana), 0x23},
    };
    for (const Cmd& c : cmds) {
        ASSERT_EQ(c.bytes[0], 0xB5);
        ASSERT_EQ(c.bytes[1], 0x62);
        EXPECT_EQ(c.bytes[2], 0x06);
        EXPECT_EQ(c.bytes[3], c.id);
        // The length field is the little-endian payload size; two sync bytes, class, id, two
        // length bytes and two checksum bytes add 8, so a 4-byte payload makes a 12-byte frame.
        EXPECT_EQ(c.bytes[4] + 256u * c.bytes[5] + 8, c.size);
        unsigned char a = 0, b = 0;
        // This is an 8-bit Fletcher sum over class, id, length and payload; unsigned char wraps
        // each addition modulo 256.
        for (size_t i = 2; i < c.size - 2; i++) {
            a += c.bytes[i];
            b += a;
        }
        EXPECT_EQ(a, c.bytes[c.size - 2]);
        EXPECT_EQ(b, c.bytes[c.size - 1]);
    }
    size_t len = 0;
    // Step 4, the last, sends gps_cmd_set_tricky with its 40-byte payload; step 5 is past the end.
    EXPECT_EQ(gps_config_command(4, &len), gps_cmd_set_tricky);
    EXPECT_EQ(len, 48u);
    EXPECT_EQ(gps_config_command(5, &len), nullptr);
}

TEST(GpsInf, SendRejectsBadArguments)
{
    int state = 0;
    GpsData fix = {};
    // Null data, zero size, type 3, and type 2 with 52 bytes are each refused.
    EXPECT_EQ(SendMsg2Server(1, nullptr, 4), -1);
    EXPECT_EQ(SendMsg2Server(1, &state, 0), -1);
    EXPECT_EQ(SendMsg2Server(3, &state, 4), -1);
    EXPECT_EQ(SendMsg2Server(2, &fix, 52), -1);
    EXPECT_EQ(SendMsg2Server(2, &fix, sizeof(fix)), 0); // no send copy before InitSys2GPS
}

TEST(GpsInf, PowerFlagAndState)
{
    gps_power_off();
    EXPECT_EQ(gps_power_state(), 0);
    gps_power_on();
    EXPECT_EQ(gps_power_state(), 1);
    // SetGpsState and gps_publish_state both set the state IsGpsActive reports.
    SetGpsState(GPS_STATE_FIX);
    EXPECT_EQ(IsGpsActive(), GPS_STATE_FIX);
    gps_publish_state(GPS_STATE_NONE);
    EXPECT_EQ(IsGpsActive(), GPS_STATE_NONE);
}

} // namespace
