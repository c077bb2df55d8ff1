// The NMEA parser: framing, checksum, field split, the RMC decoder, the UTC
// conversion, and every real capture of the data folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gps/gps_inf.h"
#include "gps/nmea_parser.h"
#include "tests/gps/gps_test_util.h"

namespace {

using gpstest::checksumOf;

// Records every fix the decoders hand to the program, and receiver resets.
class RecordingParser : public GpsParser {
public:
    // Records the sentence name and a copy of the fix for each publication.
    void handler(char* name, GpsData* f) override
    {
        names.push_back(name);
        fixes.push_back(*f);
    }
    // Counted so tests see each time on() resynchronises the receiver.
    void HAL_RESET() override { resets++; }
    // Pushes bytes through the current state's put_char one by one; this is the baseline that
    // feedReads is compared with.
    void feed(const std::string& bytes)
    {
        for (unsigned char c : bytes)
            currentState->put_char(c);
    }
    // The same bytes in reads of `step` through GpsParser::feed.
    void feedReads(const std::string& bytes, size_t step)
    {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
        // The last read takes what is left: 10 bytes in reads of 4 go as 4, 4 and 2.
        for (size_t done = 0; done < bytes.size(); done += step)
            GpsParser::feed(at + done, bytes.size() - done < step ? bytes.size() - done : step);
    }
    std::vector<std::string> names;
    std::vector<GpsData> fixes;
    int resets = 0;
};

// "$" body "*" checksum CR LF
std::string sentence(const std::string& body) { return vb::gps_sentence(body); }

std::string rmc(const std::string& time, char status, const std::string& lat, const std::string& ns,
                const std::string& lon, const std::string& ew, const std::string& knots, const std::string& date)
{
    // Field order: time, status, latitude, N/S, longitude, E/W, knots, a course of 0.0, date, then
    // two empty fields.
    return sentence("GPRMC," + time + "," + status + "," + lat + "," + ns + "," + lon + "," + ew + "," + knots +
                    ",0.0," + date + ",,");
}

// Epoch seconds as a double, to compare with fixTime.
double utc(int year, int month, int day, int h, int m, int s) { return (double)gpstest::utc(year, month, day, h, m, s); }

class NmeaParserTest : public ::testing::Test {
protected:
    // disconnect_count and the published GPS state are global and outlive each parser, so every
    // test starts them from nothing.
    void SetUp() override
    {
        disconnect_count = 0;
        SetGpsState(GPS_STATE_NONE);
    }
    RecordingParser p;
};

TEST_F(NmeaParserTest, ConstructionRegistersOnlyRmcAndWaitsForStart)
{
    // A new parser waits for "$" and decodes only RMC, and its states point back to their parser.
    EXPECT_EQ(p.currentState, &p.StateWaitForStartByte);
    EXPECT_EQ(p.decoderCount, 1);
    EXPECT_EQ(p.decoderTable[0], &p.decoderRMC);
    EXPECT_EQ(p.sentenceLength, 0);
    EXPECT_EQ(p.fix.fixTime, 0.0);
    EXPECT_STREQ(p.StateIdle.stateName, "StateIdle");
    EXPECT_STREQ(p.StateWaitForStartByte.stateName, "StateWaitForStartByte");
    EXPECT_STREQ(p.StateBuffering.stateName, "StateBuffering");
    EXPECT_STREQ(p.StateWaitForCheckSum.stateName, "StateWaitForCheckSum");
    EXPECT_EQ(p.StateBuffering.parser, &p);
}

TEST_F(NmeaParserTest, OffGoesIdleAndOnResynchronises)
{
    p.feed("$GPGGA,12");
    EXPECT_EQ(p.currentState, &p.StateBuffering);
    // off() in the middle of a sentence drops it and goes Idle.
    p.currentState->off();
    EXPECT_EQ(p.currentState, &p.StateIdle);
    p.feed("$GPRMC"); // ignored while idle
    EXPECT_EQ(p.currentState, &p.StateIdle);
    // on() leaves Idle for the start state with an empty sentence and resets the receiver once.
    p.currentState->on();
    EXPECT_EQ(p.currentState, &p.StateWaitForStartByte);
    EXPECT_EQ(p.sentenceLength, 0);
    EXPECT_EQ(p.sentence[0], '\0');
    EXPECT_EQ(p.resets, 1);
    p.currentState->on(); // on is nothing outside Idle
    EXPECT_EQ(p.currentState, &p.StateWaitForStartByte);
    EXPECT_EQ(p.resets, 1);
}

TEST_F(NmeaParserTest, DollarInsideSentenceIsData)
{
    // "xx" is skipped while waiting for the start; once buffering, a later "$" is stored as data
    // rather than starting over.
    p.feed("xx$GP$RMC");
    EXPECT_EQ(p.currentState, &p.StateBuffering);
    EXPECT_STREQ(p.sentence, "GP$RMC");
    // The "*" is kept in the sentence and switches to reading the checksum.
    p.feed("*");
    EXPECT_EQ(p.currentState, &p.StateWaitForCheckSum);
    EXPECT_STREQ(p.sentence, "GP$RMC*");
}

TEST_F(NmeaParserTest, ExampleSentence)
{
    const std::string s = "$GPRMC,040302.663,A,3939.7,N,10506.6,W,0.27,358.86,200804,,*1F";
    ASSERT_EQ(checksumOf("GPRMC,040302.663,A,3939.7,N,10506.6,W,0.27,358.86,200804,,"), "1F");
    // No CR LF follows, because the two checksum characters complete the sentence.
    p.feed(s);
    ASSERT_EQ(p.fixes.size(), 1u);
    const GpsData& f = p.fixes[0];
    EXPECT_NEAR(f.fixTime, utc(2004, 8, 20, 4, 3, 2) + 0.663, 1e-6);
    EXPECT_NEAR(f.fraction, 0.663, 1e-9);
    // 3939.7 is 39 degrees and 39.7 minutes, so 39 + 0.661666 = 39.661666; 10506.6 W is -(105 +
    // 6.6/60) = -105.11.
    EXPECT_NEAR(f.latitude, 39 + 39.7 / 60, 1e-9);
    EXPECT_NEAR(f.latitude, 39.661666, 1e-6);
    EXPECT_NEAR(f.longitude, -105.11, 1e-9);
    // 0.27 knots keeps 0 whole knots, so the speed is 0 km/h.
    EXPECT_EQ(f.speedKmh, 0);
    // The date field 200804 is stored as struct tm counts: year 104 from 1900, month 7 counting
    // January as 0, day 20.
    EXPECT_EQ(f.fixDate.tm_year, 104);
    EXPECT_EQ(f.fixDate.tm_mon, 7);
    EXPECT_EQ(f.fixDate.tm_mday, 20);
    EXPECT_EQ(p.names[0], "GPRMC");
    EXPECT_EQ(IsGpsActive(), GPS_STATE_FIX);
    EXPECT_EQ(p.currentState, &p.StateWaitForStartByte);
}

TEST_F(NmeaParserTest, ThirdInvalidStatusLosesTheFix)
{
    p.feed(rmc("040302", 'A', "3939.7", "N", "10506.6", "W", "0.0", "200804"));
    ASSERT_EQ(IsGpsActive(), GPS_STATE_FIX);
    const std::string v = rmc("040303", 'V', "3939.7", "N", "10506.6", "W", "0.0", "200804");
    // Two V sentences keep the fix and the third drops to GPS_STATE_ACTIVE; V sentences publish
    // nothing, and disconnect_count counts the run until an A resets it.
    p.feed(v + v);
    EXPECT_EQ(IsGpsActive(), GPS_STATE_FIX);
    p.feed(v);
    EXPECT_EQ(IsGpsActive(), GPS_STATE_ACTIVE);
    EXPECT_EQ(p.fixes.size(), 1u);
    EXPECT_EQ(disconnect_count, 3);
    p.feed(rmc("040304", 'A', "3939.7", "N", "10506.6", "W", "0.0", "200804"));
    EXPECT_EQ(disconnect_count, 0);
    EXPECT_EQ(IsGpsActive(), GPS_STATE_FIX);
}

TEST_F(NmeaParserTest, LongInvalidRunSetsThePowerFlag)
{
    gps_power_off();
    const std::string v = rmc("040303", 'V', "", "", "", "", "", "");
    // 58 invalid RMCs in a row leave the flag off; the 59th sets it.
    for (int i = 0; i < 58; i++)
        p.feed(v);
    EXPECT_EQ(gps_power_state(), 0);
    p.feed(v); // the 59th
    EXPECT_EQ(gps_power_state(), 1);
}

TEST_F(NmeaParserTest, ChecksumMustMatchExactly)
{
    const std::string body = "GPRMC,040302.663,A,3939.7,N,10506.6,W,0.27,358.86,200804,,";
    testing::internal::CaptureStdout();
    // The comparison is by text, so a lowercase checksum is refused and printed even though its
    // hex value matches.
    p.feed("$" + body + "*1f\r\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "checksum error : 1f != 1F\n");
    EXPECT_TRUE(p.fixes.empty());
    EXPECT_EQ(IsGpsActive(), GPS_STATE_NONE);
}

TEST_F(NmeaParserTest, EightCommasUpdateOnlyThePosition)
{
    p.feed(rmc("120000.5", 'A', "4807.038", "N", "01131.000", "E", "27.0", "010203"));
    ASSERT_EQ(p.fixes.size(), 1u);
    const GpsData before = p.fixes[0];
    // Eight commas give no date field: only the position changes, time, speed and date stay from
    // the fix before, and 4900.000 S and 00200.000 W read as -49 and -2.
    p.feed(sentence("GPRMC,130000,A,4900.000,S,00200.000,W,54.0,12.0"));
    ASSERT_EQ(p.fixes.size(), 2u);
    const GpsData& f = p.fixes[1];
    EXPECT_EQ(f.fixTime, before.fixTime);
    EXPECT_EQ(f.speedKmh, before.speedKmh);
    EXPECT_EQ(f.fixDate.tm_hour, 12);
    EXPECT_NEAR(f.latitude, -49.0, 1e-9);
    EXPECT_NEAR(f.longitude, -2.0, 1e-9);
}

TEST_F(NmeaParserTest, SpeedFilterTable)
{
    struct Case {
        int prev, value, kept;
    } cases[] = {
        {0, 50, 50},   {50, 95, 50},  {50, 100, 50}, {50, 89, 89},  {50, 90, 50},  {90, 50, 50},
        {91, 50, 91},  {0, 299, 299}, {0, 300, 0},   {120, 300, 120}, {-5, 20, 20}, {-5, 400, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NmeaSpeedFilter(c.prev, c.value), c.kept) << c.prev << " then " << c.value;
}

TEST_F(NmeaParserTest, SpeedSequenceFromKnots)
{
    // 27 kn = 50 km/h, 52 kn = 96 km/h (46 up), 54 kn = 100 km/h (50 up).
    const char* knots[] = {"27.0", "52.9", "54.0"};
    // Each speed is weighed against the kept 50, not the refused 96, so 100 is refused too.
    for (const char* k : knots)
        p.feed(rmc("120000", 'A', "4807.038", "N", "01131.000", "E", k, "010203"));
    ASSERT_EQ(p.fixes.size(), 3u);
    EXPECT_EQ(p.fixes[0].speedKmh, 50);
    EXPECT_EQ(p.fixes[1].speedKmh, 50);
    EXPECT_EQ(p.fixes[2].speedKmh, 50);
}

TEST_F(NmeaParserTest, FixAfterMidnightTakesTheDateField)
{
    struct Case {
        const char* date;
        int day;
    } cases[] = {{"210804", 21}, {"200804", 20}};
    for (const Case& c : cases) {
        // Each case uses a fresh parser; after midnight the date field alone sets the day, even
        // when it repeats the day before.
        RecordingParser q;
        q.feed(rmc("235959", 'A', "3939.7", "N", "10506.6", "W", "0.0", "200804"));
        q.feed(rmc("000005", 'A', "3939.7", "N", "10506.6", "W", "0.0", c.date));
        ASSERT_EQ(q.fixes.size(), 2u);
        EXPECT_EQ(q.fixes[0].fixTime, utc(2004, 8, 20, 23, 59, 59));
        EXPECT_EQ(q.fixes[1].fixTime, utc(2004, 8, c.day, 0, 0, 5)) << c.date;
        EXPECT_EQ(q.fixes[1].fixDate.tm_mday, c.day);
    }
}

TEST_F(NmeaParserTest, MalformedDateKeepsThePreviousTime)
{
    p.feed(rmc("010203.5", 'A', "4829.0005", "N", "00022.0015", "E", "0.15", "220819"));
    // A date with a non-digit and a five-character time each keep the previous fixTime, while the
    // latitude still updates.
    p.feed(rmc("010204", 'A', "4829.0006", "N", "00022.0015", "E", "0.15", "2208-1"));
    p.feed(rmc("01020", 'A', "4829.0007", "N", "00022.0015", "E", "0.15", "220819"));
    ASSERT_EQ(p.fixes.size(), 3u);
    EXPECT_EQ(p.fixes[0].fixTime, utc(2019, 8, 22, 1, 2, 3) + 0.5);
    EXPECT_EQ(p.fixes[1].fixTime, p.fixes[0].fixTime);
    EXPECT_EQ(p.fixes[2].fixTime, p.fixes[0].fixTime);
    EXPECT_NEAR(p.fixes[2].latitude, 48 + 29.0007 / 60, 1e-9);
}

TEST_F(NmeaParserTest, MissingFieldsReadAsEmpty)
{
    // Fields past the end read as empty, so status A with no position still publishes, with
    // latitude 0.
    p.feed(sentence("GPRMC,,A,"));
    ASSERT_EQ(p.fixes.size(), 1u);
    EXPECT_EQ(p.fixes[0].latitude, 0.0);
    p.feed(sentence("GPRMC,,A")); // the last field keeps its "*": "A*" is no valid status
    // Both refused lines count as invalid status, which gives the two disconnects.
    p.feed(sentence("GPRMC"));
    EXPECT_EQ(p.fixes.size(), 1u);
    EXPECT_EQ(disconnect_count, 2);
}

TEST_F(NmeaParserTest, OnlyRmcOfAnyTalkerIsTaken)
{
    // The name must be two talker characters then RMC: GGA, a two-character name before the comma
    // and a bare RMC are all ignored, while INRMC is taken.
    p.feed(sentence("GPGGA,040302,3939.7,N,10506.6,W,1,05,1.5,1000,M,,M,,"));
    p.feed(sentence("AB,RMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804,,"));
    p.feed(sentence("RMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804,,"));
    EXPECT_TRUE(p.fixes.empty());
    p.feed(sentence("INRMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804,,"));
    ASSERT_EQ(p.names.size(), 1u);
    EXPECT_EQ(p.names[0], "INRMC");
}

TEST_F(NmeaParserTest, OverlongSentenceKeepsItsFirstCharacters)
{
    std::string body = "GPTXT," + std::string(600, 'A');
    p.feed("$" + body);
    // Buffering stops at MAX_SENTENCE characters and keeps the array terminated.
    EXPECT_EQ(p.sentenceLength, GpsParser::MAX_SENTENCE);
    EXPECT_EQ(p.sentence[GpsParser::MAX_SENTENCE], '\0');
    testing::internal::CaptureStdout();
    // The checksum covers only the kept characters, so no error is printed; GPTXT is not decoded
    // and the parser waits for the next "$".
    p.feed("*" + checksumOf(body.substr(0, GpsParser::MAX_SENTENCE)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p.currentState, &p.StateWaitForStartByte);
}

TEST_F(NmeaParserTest, FieldTableBoundsTheSplit)
{
    // 85 commas fill the 86 entries; one more and the line is no sentence.
    const std::string head = "GPRMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804";
    // head holds 9 commas, so 76 more make 85 and 77 make 86.
    std::string fits = head, over = head;
    for (int i = 0; i < 76; i++)
        fits += ",x";
    for (int i = 0; i < 77; i++)
        over += ",x";
    p.feed(sentence(fits));
    EXPECT_EQ(p.fixes.size(), 1u);
    // One field too many drops the whole sentence.
    p.feed(sentence(over));
    EXPECT_EQ(p.fixes.size(), 1u);
}

// Sentences whose framing or split has an edge: a NUL inside (the sum and
// the split end there), a "*" past the kept characters, the last field the
// table holds and one more, a "$" inside, a checksum of the wrong case.
TEST_F(NmeaParserTest, ReadsOfAnySizeEndAsByteByByte)
{
    const std::string good = rmc("040302", 'A', "3939.7", "N", "10506.6", "W", "12.5", "200804");
    std::string commas = "GPRMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804";
    for (int i = 0; i < 76; i++)
        commas += ",x";
    // The first 48 characters take the body up to the date; the NUL then ends both the sum and the
    // split, so ",,junk" is outside both.
    const std::string nul = std::string("GPRMC,040302,A,3939.7,N,10506.6,W,0.0,0.0,200804", 48) + '\0' + ",,junk";
    const std::vector<std::string> streams = {
        good + good,
        "$" + nul + "*" + checksumOf(nul.substr(0, nul.find('\0'))) + "\r\n" + good,
        "$GPTXT," + std::string(600, ',') + "*" + checksumOf("GPTXT," + std::string(505, ',')) + "\r\n" + good,
        sentence(commas) + sentence(commas + ",x") + good,
        "$GP$RMC,1*" + checksumOf("GP$RMC,1") + "$GPRMC*zz" + good,
        "$" + good.substr(1, good.size() - 5) + "*" + "6a\r\n" + good,
    };
    for (size_t k = 0; k < streams.size(); k++) {
        std::vector<GpsData> want;
        int wantDisconnects = 0;
        // Step 0 is the byte-by-byte baseline; the other sizes run GpsParser::feed and must
        // publish the same fixes and the same disconnect count.
        for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(64), size_t(4096)}) {
            disconnect_count = 0;
            SetGpsState(GPS_STATE_NONE);
            RecordingParser q;
            testing::internal::CaptureStdout();
            if (step == 0)
                q.feed(streams[k]);
            else
                q.feedReads(streams[k], step);
            testing::internal::GetCapturedStdout();
            if (step == 0) {
                want = q.fixes;
                wantDisconnects = disconnect_count;
                // Each stream ends with a valid RMC, so the baseline is never empty.
                EXPECT_FALSE(want.empty()) << "stream " << k;
                continue;
            }
            ASSERT_EQ(q.fixes.size(), want.size()) << "stream " << k << " in reads of " << step;
            for (size_t i = 0; i < want.size(); i++)
                EXPECT_EQ(memcmp(&q.fixes[i], &want[i], sizeof want[i]), 0) << "stream " << k << " fix " << i;
            EXPECT_EQ(disconnect_count, wantDisconnects);
        }
    }
}

// Coordinates are read as scanf's "%lf" reads them, bit for bit (the C
// library's own reading of the odd forms included).
TEST(NmeaReadDecimal, ReadsAsScanfDoes)
{
    const char* texts[] = {"3939.7",        "10506.6",      "0",           "0.",           ".5",
                           "4807.038",      "01131.000",    "3723.24756",  "12345.678901234", "1234567890.12345",
                           "123456789012345678", "0.000000000000000000001", "99999.99999999999999", "",
                           ".",             "-3939.7",      "+12.5",       " 12.5",       "\t7",
                           "1e5",           "1E-3",         "12e",         "12e+",        "12E5x",
                           "0x1A",          "0x",           "0x1p",        "0x1p3",       "12+",
                           "12.5.3",        "12.5*",        "inf",         "nan",         "x12",
                           "3939.7N",       "12,5",         "00000000000000000012.5", "0x.",  "-0x",
                           "0xg",           "1e-",          "0x1e+"};
    for (const char* t : texts) {
        double want = 0, got = 0;
        // sscanf returns 1 when it read a number; NmeaReadDecimal must return 0 for exactly those
        // texts and then give the identical double.
        const int scanned = sscanf(t, "%lf", &want);
        const int read = NmeaReadDecimal(t, &got);
        ASSERT_EQ(read == 0, scanned == 1) << '"' << t << '"';
        if (read == 0) {
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << '"' << t << '"' << " " << got << " " << want;
        }
    }
}

TEST(Mkgmtime, MatchesTheCLibrary)
{
    for (int year = 70; year < 300; year += 1) {
        for (int mon = 0; mon < 12; mon++) {
            GpsTm g;
            memset(&g, 0, sizeof g);
            g.tm_year = year;
            g.tm_mon = mon;
            // Days stay in 1..28 so that every month holds them; at year 70, month 0 this gives
            // day 15 at 00:10:10.
            g.tm_mday = 1 + (year * 7 + mon * 3) % 28;
            g.tm_hour = mon * 2;
            g.tm_min = year % 60;
            g.tm_sec = (year + mon) % 60;
            struct tm t;
            memset(&t, 0, sizeof t);
            t.tm_year = g.tm_year;
            t.tm_mon = g.tm_mon;
            t.tm_mday = g.tm_mday;
            t.tm_hour = g.tm_hour;
            t.tm_min = g.tm_min;
            t.tm_sec = g.tm_sec;
            ASSERT_EQ(mkgmtime(&g), (int64_t)timegm(&t)) << 1900 + year << "-" << mon + 1;
        }
    }
}

TEST(Mkgmtime, MonthsOutsideTheYearRoll)
{
    GpsTm g;
    memset(&g, 0, sizeof g);
    g.tm_year = 104;
    g.tm_mday = 1;
    g.tm_mon = 12;
    // Month 12 of 2004 rolls into January 2005 and month -1 into December 2003, and day 32 of
    // January becomes 1 February.
    EXPECT_EQ(mkgmtime(&g), (int64_t)utc(2005, 1, 1, 0, 0, 0));
    g.tm_mon = -1;
    EXPECT_EQ(mkgmtime(&g), (int64_t)utc(2003, 12, 1, 0, 0, 0));
    g.tm_mon = 0;
    g.tm_mday = 32;
    EXPECT_EQ(mkgmtime(&g), (int64_t)utc(2004, 2, 1, 0, 0, 0));
}

// ---- the real captures -------------------------------------------------------

#ifndef DVR_NMEA_DIR
#define DVR_NMEA_DIR ""
#endif

// Empty pieces are kept: n separators give n + 1 pieces, and an empty text gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// "ddmm.mmmm" or "dddmm.mmmm": the digits before the last two in front of
// the point are degrees, the rest are minutes.
double degreesOf(const std::string& text)
{
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        dot = text.size();
    // "4807.038" splits at the point into 48 degrees and 07.038 minutes, giving 48.1173; with no
    // point the whole text is used.
    int degrees = std::stoi(text.substr(0, dot - 2));
    double minutes = std::stod(text.substr(dot - 2));
    return degrees + minutes / 60.0;
}

// Takes whole knots from the leading digits: "52.9" gives 52, and an empty or non-numeric start
// gives 0.
int wholeKnots(const std::string& text)
{
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct Expected {
    double time = 0, lat = 0, lon = 0;
    int speed = 0;
};

// The fixes a capture should publish, read from its text line by line: each
// "$...*hh" piece with a correct checksum that is an RMC with status A.
std::vector<Expected> expectedFixes(const std::string& text)
{
    std::vector<Expected> out;
    Expected last;
    // The piece before the first "$" on a line is no sentence, so the loop starts from piece 1,
    // and each of several sentences on one line counts.
    for (const std::string& line : split(text, '\n')) {
        std::vector<std::string> pieces = split(line, '$');
        for (size_t i = 1; i < pieces.size(); i++) {
            size_t star = pieces[i].find('*');
            // Two checksum characters must follow the "*".
            if (star == std::string::npos || star + 3 > pieces[i].size())
                continue;
            std::string body = pieces[i].substr(0, star);
            if (pieces[i].substr(star + 1, 2) != checksumOf(body))
                continue;
            std::vector<std::string> f = split(body, ',');
            auto at = [&f](size_t k) { return k < f.size() ? f[k] : std::string(); };
            if (f[0].size() < 5 || f[0].substr(2, 3) != "RMC" || at(2) != "A")
                continue;
            // Starting from the last fix, fields the sentence lacks keep their previous values.
            Expected e = last;
            // In this model only sentences with more than ten fields carry date, time and speed;
            // shorter ones change only the position.
            if (f.size() > 10) { // date, time and speed come with a date field
                const std::string time = at(1), date = at(9);
                // Time and date each need six leading digits, or else the previous time stays.
                bool digits = date.size() >= 6 && time.size() >= 6;
                for (int k = 0; digits && k < 6; k++)
                    digits = isdigit((unsigned char)date[k]) && isdigit((unsigned char)time[k]);
                if (digits) {
                    // The date is ddmmyy with years from 2000 and the time is hhmmss; a fraction
                    // after the point is added on.
                    e.time = utc(2000 + std::stoi(date.substr(4, 2)), std::stoi(date.substr(2, 2)),
                                 std::stoi(date.substr(0, 2)), std::stoi(time.substr(0, 2)),
                                 std::stoi(time.substr(2, 2)), std::stoi(time.substr(4, 2)));
                    if (time.size() > 7 && time[6] == '.')
                        e.time += std::stod("0" + time.substr(6));
                }
                // Whole knots times 1852 metres per nautical mile, in whole km/h: 27 kn gives 50
                // km/h.
                int kmh = wholeKnots(at(7)) * 1852 / 1000;
                int p = last.speed;
                // This is the speed filter's rule: below 300, and either from 0, a fall of at most
                // 40, or a rise under 40.
                if (kmh < 300 && (p == 0 || (kmh <= p && p - kmh <= 40) || (kmh > p && kmh - p < 40)))
                    p = kmh;
                e.speed = p;
            }
            // An empty coordinate keeps the last value.
            if (!at(3).empty())
                e.lat = degreesOf(at(3)) * (at(4) == "S" ? -1 : 1);
            if (!at(5).empty())
                e.lon = degreesOf(at(5)) * (at(6) == "W" ? -1 : 1);
            out.push_back(e);
            last = e;
        }
    }
    return out;
}

std::vector<std::string> captures()
{
    std::vector<std::string> names;
    // A missing folder gives no names, and the capture tests then skip.
    DIR* d = opendir(DVR_NMEA_DIR);
    if (d == nullptr)
        return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".nmea")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

TEST(NmeaCaptures, EveryValidRmcPublishesItsFix)
{
    std::vector<std::string> names = captures();
    if (names.empty())
        GTEST_SKIP() << "no NMEA captures at " << DVR_NMEA_DIR << " (the shared data folder beside the repository)";
    EXPECT_EQ(names.size(), 19u);
    size_t total = 0;
    for (const std::string& name : names) {
        std::ifstream in(std::string(DVR_NMEA_DIR) + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::vector<Expected> want = expectedFixes(text);
        disconnect_count = 0;
        RecordingParser p;
        testing::internal::CaptureStdout();
        // The capture is fed byte by byte and checked against the model built from the same text.
        p.feed(text);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(p.fixes.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++) {
            const GpsData& f = p.fixes[i];
            SCOPED_TRACE(name + " fix " + std::to_string(i));
            EXPECT_NEAR(f.fixTime, want[i].time, 1e-5);
            EXPECT_NEAR(f.latitude, want[i].lat, 1e-9);
            EXPECT_NEAR(f.longitude, want[i].lon, 1e-9);
            EXPECT_EQ(f.speedKmh, want[i].speed);
        }
        total += want.size();
    }
    EXPECT_EQ(total, 430u); // the README's RMC count less bad checksums and status V
}

// gpsfeed hands the parser whole reads: in reads of any size every capture
// gives the same fixes, bit for bit, as byte by byte.
TEST(NmeaCaptures, ReadsGiveTheFixesOfByteByByte)
{
    std::vector<std::string> names = captures();
    if (names.empty())
        GTEST_SKIP() << "no NMEA captures at " << DVR_NMEA_DIR << " (the shared data folder beside the repository)";
    size_t total = 0;
    for (const std::string& name : names) {
        std::ifstream in(std::string(DVR_NMEA_DIR) + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        std::vector<GpsData> want;
        // The baseline runs byte by byte, then come reads of 3, reads of 64, and the whole text at
        // once.
        for (size_t step : {size_t(0), size_t(3), size_t(64), text.size()}) {
            disconnect_count = 0;
            RecordingParser p;
            testing::internal::CaptureStdout();
            if (step == 0)
                p.feed(text);
            else
                p.feedReads(text, step);
            testing::internal::GetCapturedStdout();
            if (step == 0) {
                want = p.fixes;
                continue;
            }
            ASSERT_EQ(p.fixes.size(), want.size()) << name << " in reads of " << step;
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_EQ(memcmp(&p.fixes[i], &want[i], sizeof want[i]), 0) << name << " fix " << i;
        }
        total += want.size();
    }
    EXPECT_EQ(total, 430u);
}

} // namespace
