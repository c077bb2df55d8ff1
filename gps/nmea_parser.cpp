// nmea_parser.cpp - framing, checksum, field split and the RMC decoder.
#include "gps/nmea_parser.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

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
    parser->clearSentence();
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
    if (c == '*') {
        if (parser->sentenceLength <= MAX_SENTENCE - 1)
            parser->sentence[parser->sentenceLength++] = (char)c;
        parser->sentence[parser->sentenceLength] = '\0';
        parser->changeState(&parser->StateWaitForCheckSum);
        return;
    }
    parser->keep(c);
    parser->sentence[parser->sentenceLength] = '\0';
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
      checksum(0),
      checksumAtNul(0),
      sawNul(false),
      commaCount(0),
      fieldStart(),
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

static constexpr std::array<unsigned char, 256> byteClasses()
{
    std::array<unsigned char, 256> t{};
    t['\0'] = 1;
    t[','] = 1;
    t['*'] = 2; // only bufferRun looks at this one
    return t;
}
const std::array<unsigned char, 256> GpsParser::kByteClass = byteClasses();

void GpsParser::clearSentence()
{
    sentence[0] = '\0';
    sentenceLength = 0;
    checksum = 0;
    checksumAtNul = 0;
    sawNul = false;
    commaCount = 0;
}

// Past a NUL nothing counts: the sentence ends there as a string.
void GpsParser::noteSpecial(unsigned char c)
{
    if (sawNul)
        return;
    if (c == '\0') {
        sawNul = true;
        checksumAtNul = checksum;
        return;
    }
    checksum ^= c;
    sentence[sentenceLength - 1] = '\0'; // split as it comes
    if (commaCount < FIELD_TABLE - 1)
        fieldStart[commaCount + 1] = sentence + sentenceLength;
    commaCount++;
}

// keep() for a run of bytes, with the sum, the comma count and the write
// position in locals (stores into the sentence, chars, could otherwise
// alias the members, and the compiler would reload them for every byte),
// commas noted in the loop, and the room left checked once per stretch
// instead of per byte. What is rare (a NUL, the sentence full) goes
// through keep().
size_t GpsParser::bufferRun(const unsigned char* bytes, size_t at, size_t n)
{
    const unsigned char* p = bytes + at;
    const unsigned char* const end = bytes + n;
    char* const full = sentence + MAX_SENTENCE; // kept characters end here
    while (p < end) {
        char* out = sentence + sentenceLength;
        unsigned char sum = checksum;
        int commas = commaCount;
        const bool nul = sawNul; // once set, commas take the slow way
        const unsigned char* const stop = (size_t)(end - p) < (size_t)(full - out) ? end : p + (full - out);
        while (p < stop) {
            const unsigned char c = *p;
            if (kByteClass[c] != 0) {
                if (c != ',' || nul)
                    break;
                *out++ = '\0'; // split as it comes
                sum ^= c;
                p++;
                if (commas < FIELD_TABLE - 1)
                    fieldStart[commas + 1] = out;
                commas++;
                continue;
            }
            *out++ = (char)c;
            sum ^= c;
            p++;
        }
        sentenceLength = (int)(out - sentence);
        checksum = sum;
        commaCount = commas;
        if (p == end)
            break;
        const unsigned char c = *p++;
        if (c == '*') {
            StateBuffering.put_char(c);
            return (size_t)(p - bytes);
        }
        keep(c); // a NUL or a comma after one; nothing when full
    }
    sentence[sentenceLength] = '\0';
    return n;
}

void GpsParser::feed(const unsigned char* bytes, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (currentState == &StateBuffering) {
            at = bufferRun(bytes, at, n);
        } else if (currentState == &StateWaitForStartByte) {
            const void* start = memchr(bytes + at, '$', n - at);
            if (start == nullptr)
                return;
            at = (size_t)(static_cast<const unsigned char*>(start) - bytes) + 1;
            changeState(&StateBuffering);
        } else if (currentState == &StateWaitForCheckSum) {
            StateWaitForCheckSum.StateWaitForCheckSum::put_char(bytes[at++]); // a direct call
        } else {
            currentState->put_char(bytes[at++]);
        }
    }
}

void GpsParser::evaluateSentence()
{
    // Summed by keep(): the bytes before "*" up to a NUL, as the split sees them.
    const unsigned char sum = sawNul ? checksumAtNul : checksum;
    // "%02X" without the cost of a formatted print on every sentence.
    static const char kHex[] = "0123456789ABCDEF";
    const char computed[3] = {kHex[sum >> 4], kHex[sum & 15], '\0'};
    const char* got = StateWaitForCheckSum.checksumChars;
    if (got[0] != computed[0] || got[1] != computed[1]) {
        printf("checksum error : %s != %s\n", got, computed);
        return;
    }
    // No NMEA sentence has more fields than the table holds; such a line is
    // dropped rather than decoded half split.
    const int commas = commaCount;
    if (commas >= FIELD_TABLE)
        return;
    fieldStart[0] = sentence;
    for (int i = 0; i < decoderCount; i++) {
        if (decoderTable[i]->decode(fieldStart, (unsigned)commas, &fix)) {
            handler(fieldStart[0], &fix);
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

// Exact powers of ten: a product or quotient with one of them is rounded
// once, like a correctly rounded reading of the decimal text.
static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The forms scanf's "%lf" takes other than plain decimals (sign, blanks,
// exponent, hexadecimal, inf, nan) read as strtod reads them, but for one
// case: a "0x" without a hexadecimal digit or a point after it, which
// scanf refuses where strtod reads the 0.
static int readOtherNumber(const char* text, double* out)
{
    const char* start = text;
    while (isspace((unsigned char)*start))
        start++;
    if (*start == '+' || *start == '-')
        start++;
    if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X') && !isxdigit((unsigned char)start[2]) &&
        start[2] != '.')
        return -1;
    char* end;
    const double v = strtod(text, &end);
    if (end == text)
        return -1;
    *out = v;
    return 0;
}

int NmeaReadDecimal(const char* text, double* out)
{
    // Fast path: up to 15 digits and a point, which is every coordinate a
    // receiver sends; the mantissa is then exact and the result one IEEE
    // division (or product) by an exact power of ten, rounded as strtod does.
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; p++, digits++)
        mantissa = mantissa * 10 + (uint64_t)(*p - '0');
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++, digits++, decimals++)
            mantissa = mantissa * 10 + (uint64_t)(*p - '0');
    }
    const char c = *p;
    const bool plain = digits > 0 && digits <= 15 && c != 'e' && c != 'E' && c != 'x' && c != 'X' && c != '.';
    if (!plain)
        return readOtherNumber(text, out);
    *out = (double)mantissa / kPow10[decimals];
    return 0;
}

// ddmm.mmmm (or dddmm.mmmm) into decimal degrees. 0 and the value, or -1.
static int coordinate(const char* text, const char* hemisphere, char negative, double* out)
{
    double v;
    if (NmeaReadDecimal(text, &v) != 0 || !isfinite(v))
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
    // Any talker: "GPRMC", "GNRMC", "INRMC", ... (two characters, then "RMC")
    if (name[0] == '\0' || name[1] == '\0' || name[2] != 'R' || name[3] != 'M' || name[4] != 'C')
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
