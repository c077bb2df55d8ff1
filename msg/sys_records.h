// sys_records.h - the records the programs exchange with the system server
// as raw bytes: the recording-mode record and the GPS fix. Their layouts
// are the server's; the checks below keep them byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The recording-mode record (20 bytes), set by the controller at the start
// of recording and read back from the server by the status thread.
struct RecModeRecord {
    uint8_t mode;        //  0: 1 driving, 2 parking
    uint8_t reserved1;   //  1
    uint8_t byte2;       //  2: read on a restart in parking mode (0: send the schedule alarm)
    uint8_t ledEvent;    //  3: 0 normal recording, 2 event, 3 and 4 other recording events
    uint8_t reserved4[8]; // 4..11
    int32_t recState;    // 12: recorder state; mask REC_STATE_ERRORS = error bits
    uint8_t recEvent;    // 16: same values as ledEvent
    uint8_t reserved17[3];
};
static_assert(sizeof(RecModeRecord) == 20, "the recording-mode record is 20 bytes");
static_assert(offsetof(RecModeRecord, mode) == 0, "recording-mode record layout");
static_assert(offsetof(RecModeRecord, byte2) == 2, "recording-mode record layout");
static_assert(offsetof(RecModeRecord, ledEvent) == 3, "recording-mode record layout");
static_assert(offsetof(RecModeRecord, recState) == 12, "recording-mode record layout");
static_assert(offsetof(RecModeRecord, recEvent) == 16, "recording-mode record layout");

enum { REC_MODE_DRIVING = 1, REC_MODE_PARKING = 2 };
enum { REC_STATE_ERRORS = 0x38 };

// Broken-down UTC time in the 44-byte layout of the recorder's C library
// (32-bit ARM): six calendar ints, then fields that stay 0 here.
struct GpsTm {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;  // 0..11
    int32_t tm_year; // years since 1900
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
    int32_t tm_gmtoff;
    uint32_t tm_zone; // a pointer on the recorder; never set
};

// The fix record: what the GPS programs send to the system server and what
// the controller reads back (80 bytes, little-endian).
struct GpsData {
    double fixTime;   // UTC seconds since 1970, fraction included
    double latitude;  // decimal degrees, north positive
    double longitude; // decimal degrees, east positive
    int32_t speedKmh; // filtered ground speed, whole km/h
    GpsTm fixDate;
    double fraction; // fractional part of the UTC seconds
};
static_assert(sizeof(GpsTm) == 44, "GpsTm is the 44-byte broken-down time");
static_assert(offsetof(GpsTm, tm_mday) == 12 && offsetof(GpsTm, tm_year) == 20, "GpsTm layout");
static_assert(offsetof(GpsTm, tm_isdst) == 32 && offsetof(GpsTm, tm_zone) == 40, "GpsTm layout");
static_assert(offsetof(GpsData, latitude) == 8 && offsetof(GpsData, longitude) == 16, "GpsData layout");
static_assert(offsetof(GpsData, speedKmh) == 24, "GpsData layout");
static_assert(offsetof(GpsData, fixDate) == 28, "GpsData layout");
static_assert(offsetof(GpsData, fraction) == 72, "GpsData layout");
static_assert(sizeof(GpsData) == 80, "GpsData is 80 bytes");

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the server's records are little-endian and are exchanged raw"
#endif
