// nmea_parser.cpp - framing, checksum, field split and the RMC decoder.
#include "gps/nmea_parser.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gps/gps_inf.h"

int disconnect_count = 0;

// ---- UTC conversion ---------------------------------------------------------

int64_t mkgmtime(const GpsTm* tm)
{
    static const int s_daysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t y = (int64_t)tm->tm_year + 1900 + tm->tm_mon / 12;
    int m = tm->tm_mon % 12;
    if (m < 0) { // a month below 0 belongs to an earlier year; never index before the table
        m += 12;
        y -= 1;
    }
    int64_t days = s_daysBefore[m] + 365 * y + (y - 1968) / 4 + (y - 1600) / 400 - (y - 1900) / 100 - 719050;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (leap && m < 2)
        days -= 1;
    return (((days + tm->tm_mday - 1) * 24 + tm->tm_hour) * 60 + tm->tm_min) * 60 + tm->tm_sec;
}

int NmeaSpeedFilter(int prev, int value)
{
    if (prev < 0)
        prev = 0;
    if (value >= 300)
        return prev;
    if (prev == 0)
        return value;
    if (value <= prev)
        return prev - value <= 40 ? value : prev;
    return value - prev < 40 ? value : prev;
}

// ---- states -------------------------------------------------------------------

void GpsParser::StateIdle::put_char(unsigned char c) {}

void GpsParser::StateIdle::on() { parser->changeState(&parser->StateWaitForStartByte); }

void GpsParser::StateWaitForStartByte::enter()
{
    memset(parser->sentence, 0, sizeof(parser->sentence));
    parser->sentenceLength = 0;
    parser->HAL_RESET();
}

void GpsParser::StateWaitForStartByte::put_char(unsigned char c)
{
    if (c == '$')
        parser->changeState(&parser->StateBuffering);
}

void GpsParser::StateWaitForStartByte::off() { parser->changeState(&parser->StateIdle); }

void GpsParser::StateBuffering::put_char(unsigned char c)
{
    // At most 511 characters are kept, so the buffer stays terminated.
    if (parser->sentenceLength <= MAX_SENTENCE - 1)
        parser->sentence[parser->sentenceLength++] = (char)c;
    if (c == '*')
        parser->changeState(&parser->StateWaitForCheckSum);
}

void GpsParser::StateBuffering::off() { parser->changeState(&parser->StateIdle); }

void GpsParser::StateWaitForCheckSum::enter()
{
    checksumCount = 0;
    memset(checksumChars, 0, sizeof(checksumChars));
}

void GpsParser::StateWaitForCheckSum::put_char(unsigned char c)
{
    checksumChars[checksumCount++] = (char)c;
    if (checksumCount < 2)
        return;
    parser->evaluateSentence();
    parser->changeState(&parser->StateWaitForStartByte);
}

void GpsParser::StateWaitForCheckSum::off() { parser->changeState(&parser->StateIdle); }

// ---- parser -------------------------------------------------------------------

GpsParser::GpsParser()
    : currentState(&StateWaitForStartByte),
      StateIdle(this),
      StateWaitForStartByte(this),
      StateBuffering(this),
      StateWaitForCheckSum(this),
      fix(),
      sentence(),
      sentenceLength(0),
      decoderTable(),
      decoderCount(0)
{
    HAL_RESET();
    // GGA and GSA decode nothing the recorder uses; only RMC is offered sentences.
    decoderTable[decoderCount++] = &decoderRMC;
}

void GpsParser::changeState(State* next)
{
    currentState->exit();
    currentState = next;
    currentState->enter();
}

// Splits the sentence in place at its commas. Returns the comma count, or
// -1 when the sentence has more fields than the table holds (no NMEA
// sentence has; such a line is dropped rather than decoded half split).
static int splitFields(char* text, int length, char* fields[GpsParser::FIELD_TABLE])
{
    int count = 0;
    fields[0] = text;
    for (int i = 0; i < length && text[i] != '\0'; i++) {
        if (text[i] != ',')
            continue;
        if (count + 1 >= GpsParser::FIELD_TABLE)
            return -1;
        text[i] = '\0';
        fields[++count] = text + i + 1;
    }
    return count;
}

void GpsParser::evaluateSentence()
{
    unsigned char sum = 0;
    for (int i = 0; i < sentenceLength && sentence[i] != '\0' && sentence[i] != '*'; i++)
        sum ^= (unsigned char)sentence[i];
    // "%02X" without the cost of a formatted print on every sentence.
    static const char kHex[] = "0123456789ABCDEF";
    const char computed[3] = {kHex[sum >> 4], kHex[sum & 15], '\0'};
    if (strcmp(StateWaitForCheckSum.checksumChars, computed) != 0) {
        printf("checksum error : %s != %s\n", StateWaitForCheckSum.checksumChars, computed);
        return;
    }
    char* fields[FIELD_TABLE];
    int count = splitFields(sentence, sentenceLength, fields);
    if (count < 0)
        return;
    for (int i = 0; i < decoderCount; i++) {
        if (decoderTable[i]->decode(fields, (unsigned)count, &fix)) {
            handler(fields[0], &fix);
            break;
        }
    }
}

// ---- decoders -----------------------------------------------------------------

int NmeaDecoderGGA::decode(char** fields, unsigned int count, GpsData* fix) { return 0; }

int NmeaDecoderGSA::decode(char** fields, unsigned int count, GpsData* fix) { return 0; }

// Field i of the split sentence; a field the sentence does not have is empty.
static const char* field(char** fields, unsigned count, unsigned i) { return i <= count ? fields[i] : ""; }

static int twoDigits(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

static bool leadingDigits(const char* s, int n)
{
    for (int i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Date ddmmyy and time hhmmss[.sss] into the fix; false when the fields do
// not start with their six digits (a short field would lend its characters
// from the neighbouring fields), and the previous date and time stay.
static bool decodeDateTime(const char* date, const char* time, GpsData* fix)
{
    if (!leadingDigits(date, 6) || !leadingDigits(time, 6))
        return false;
    // The date field is the UTC date of this very fix, also right after midnight.
    fix->fixDate.tm_mday = twoDigits(date);
    fix->fixDate.tm_mon = twoDigits(date + 2) - 1;
    fix->fixDate.tm_year = twoDigits(date + 4) + 100;
    fix->fixDate.tm_hour = twoDigits(time);
    fix->fixDate.tm_min = twoDigits(time + 2);
    fix->fixDate.tm_sec = twoDigits(time + 4);
    double fraction = 0.0;
    if (time[6] == '.') {
        double scale = 0.1;
        for (const char* p = time + 7; *p >= '0' && *p <= '9'; p++, scale /= 10)
            fraction += (*p - '0') * scale;
    }
    fix->fraction = fraction;
    return true;
}

// Whole knots of the speed field, in km/h (INT32_MAX when it cannot be a speed).
static int speedFromKnots(const char* text)
{
    errno = 0;
    long knots = strtol(text, nullptr, 10);
    if (errno == ERANGE || knots > 1000000 || knots < -1000000)
        return INT32_MAX;
    return (int)(knots * 1852 / 1000);
}

// ddmm.mmmm (or dddmm.mmmm) into decimal degrees. 0 and the value, or -1.
static int coordinate(const char* text, const char* hemisphere, char negative, double* out)
{
    double v;
    if (sscanf(text, "%lf", &v) != 1 || !isfinite(v))
        return -1;
    double degrees = trunc(v / 100);
    double minutes = (v / 100 - degrees) * 100;
    double result = degrees + minutes / 60;
    *out = hemisphere[0] == negative ? -result : result;
    return 0;
}

int NmeaDecoderRMC::decode(char** fields, unsigned int count, GpsData* fix)
{
    const char* name = fields[0];
    // Any talker: "GPRMC", "GNRMC", "INRMC", ...
    if (strlen(name) < 5 || strncmp(name + 2, "RMC", 3) != 0)
        return 0;
    if (strcmp(field(fields, count, 2), "A") != 0) {
        disconnect_count++;
        if (disconnect_count <= 2)
            return 0;
        if (IsGpsActive() == GPS_STATE_FIX)
            gps_publish_state(GPS_STATE_ACTIVE);
        else if (disconnect_count % 60 == 59)
            gps_power_on();
        return 0;
    }
    if (count > 9) {
        if (decodeDateTime(field(fields, count, 9), field(fields, count, 1), fix))
            fix->fixTime = (double)mkgmtime(&fix->fixDate) + fix->fraction;
        fix->speedKmh = NmeaSpeedFilter(fix->speedKmh, speedFromKnots(field(fields, count, 7)));
    }
    double v;
    const char* lat = field(fields, count, 3);
    if (lat[0] != '\0' && coordinate(lat, field(fields, count, 4), 'S', &v) == 0 && v != fix->latitude)
        fix->latitude = v;
    const char* lon = field(fields, count, 5);
    if (lon[0] != '\0' && coordinate(lon, field(fields, count, 6), 'W', &v) == 0 && v != fix->longitude)
        fix->longitude = v;
    SendMsg2Server(2, fix, sizeof(*fix));
    if (IsGpsActive() != GPS_STATE_FIX)
        gps_publish_state(GPS_STATE_FIX);
    disconnect_count = 0;
    return 1;
}
