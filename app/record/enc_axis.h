// enc_axis.h - the G-sensor thread of record mode: reads the accelerometer
// ("/dev/input/event2"), keeps a short history per axis, reports impacts
// to the alarm process, publishes each sample to the sensor exchange
// segment, and restarts the unit when the record screen is entered again
// while the sensor delivers only empty readings.
//
// The thread supplies the device, the sleeps and the sends; what it
// decides is in the functions below, over the history and counts, for
// tests to drive sample by sample.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>

struct EnvData;

// Thread body: passes the start gate, then reads "/dev/input/event2";
// returns -1 only when the input device cannot be opened.
int Axisthread(EnvData* env);

// Reads one 16-byte input event from `fd`: 1 with its type, code and
// value, or 0 for a short or failed read.
int AxisReadEvent(int fd, uint16_t* type, uint16_t* code, int32_t* value);

// ---- thresholds -----------------------------------------------------------------

constexpr int AXIS_LEVELS = 11; // sensitivity 0 to 10; the settings allow 1 to 10
// Level-major, axes x, y, z: peak-to-peak limits of the smoothed history in
// the sensor's raw units, driving and parking. A higher level is more
// sensitive.
extern const std::array<uint16_t, AXIS_LEVELS * 3> global_sensitive_drv;
extern const std::array<uint16_t, AXIS_LEVELS * 3> global_sensitive_park;

struct AxisThresholds {
    uint16_t x, y, z;
};
// The thresholds of a level (`sensitivityDrive` or `sensitivityPark`) in
// driving or parking mode. A level outside 0..10 (a damaged setting) reads
// the nearest one rather than memory past the table.
AxisThresholds AxisThresholdsFor(int parking, int level);

// ---- the check --------------------------------------------------------------------

constexpr int AXIS_RING = 20;

// The mean of n values added in a 16-bit accumulator (wrapping), divided
// with truncation toward zero. 0 for no values.
int16_t axis_mean(const int16_t* values, int n);
// Smooths the ring pairwise (s[i] = mean of v[i] and v[i+1], the last with
// the first), writes each s[i] as "%d " to `log` when given, and returns 1
// when the largest minus the smallest, as a signed 16-bit value, exceeds
// t; else 0 (also for a null ring).
int axis_check_threadhold(const int16_t* v, int n, uint16_t t, FILE* log);

// The history: the current values, one ring per axis with a shared write
// index j, and k, the times j wrapped.
struct AxisHistory {
    int16_t x = 0, y = 0, z = 0;
    std::array<int16_t, AXIS_RING> rx{}, ry{}, rz{};
    int j = 0;
    int k = 0;
};
// An absolute-axis event: code 0, 1, 2 sets x, y, z (the low 16 bits of
// the value); the current values then go into the rings at j.
void AxisStore(AxisHistory& h, int code, int32_t value);
// After 120 events (k > 5): checks x, then y, then z against their
// thresholds, each with its log (null: none), stopping at the first that
// fires. 1 when one fired.
int AxisCheck(const AxisHistory& h, const AxisThresholds& t, FILE* const logs[3]);

// ---- the start check ----------------------------------------------------------------

// The empty-reading count after an iteration: + 1 for a short read or
// when x, y and z all stand at 0, else back to 0.
int AxisEmptyCount(int e, int readOk, const AxisHistory& h);
enum AxisStartAction {
    AXIS_START_KEEP,    // nothing to do
    AXIS_START_DISARM,  // f_checkAxisData = 0
    AXIS_START_RESTART, // "reboot", then "halt"
};
// The check at the end of every iteration, with the empty count e and
// whether the record screen armed the check.
AxisStartAction AxisStartCheck(int e, int armed);

// ---- the exchange segment --------------------------------------------------------------

// Slot 1 (flag at 0): the sample.
struct AxisSample {
    int16_t x, y, z;
    int16_t volts10; // supply in tenths of a volt
};
static_assert(sizeof(AxisSample) == 8, "the sample slot holds 8 bytes");
static_assert(offsetof(AxisSample, z) == 4 && offsetof(AxisSample, volts10) == 6, "sample slot layout");
// Slot 2 (flag at 14): position and acceleration.
struct AxisPosition {
    float latitude;  // degrees, south negative
    float longitude; // degrees, west negative
    int32_t speedKmh;
    int16_t x, y, z;
    uint8_t zero[18];
};
static_assert(sizeof(AxisPosition) == 36, "the position slot holds 36 bytes");
static_assert(offsetof(AxisPosition, speedKmh) == 8 && offsetof(AxisPosition, x) == 12, "position slot layout");
static_assert(offsetof(AxisPosition, z) == 16 && offsetof(AxisPosition, zero) == 18, "position slot layout");
enum { AXIS_SLOT1_FLAG = 0, AXIS_SLOT1_DATA = 2, AXIS_SLOT2_FLAG = 14, AXIS_SLOT2_DATA = 16 };
// Writes both slots of segment `shm` where the consumer has freed them
// (flag 0): data first, then the flag 1.
void AxisPublish(int shm, const AxisSample& sample, const AxisPosition& position);
