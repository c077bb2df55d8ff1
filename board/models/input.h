// input.h - the input devices of the board: front keys
// ("/dev/input/event0"), power key ("/dev/input/event1") and accelerometer
// ("/dev/input/event2"), delivered as Linux input events in the recorder's
// 16-byte layout through FIFOs. The pure parts, for the model and tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vb {

constexpr size_t kInputEventSize = 16;
constexpr int kInputDevices = 3;

// One input event: time stamp (board wall clock), type, code, value.
struct InputEvent {
    int64_t wall_us;
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// Writes `ev` as the recorder's kernel does: 32-bit seconds, 32-bit
// microseconds, 16-bit type, 16-bit code, 32-bit value, native order.
void input_encode(const InputEvent& ev, unsigned char out[kInputEventSize]);
// Appends `events` encoded, each key or axis group closed by a SYN_REPORT
// as a kernel driver reports it.
void input_packet(std::vector<unsigned char>& out, const std::vector<InputEvent>& events);

struct InputKey {
    const char* name; // as in the action: A, B, C, D, REC, POWER
    int device;       // event0 or event1
    uint16_t code;    // Linux key code
};
// The key of an action name, or null.
const InputKey* input_key(const std::string& name);

// Auto-repeat of a held key, as the kernel's default: first after 250 ms,
// then every 33 ms.
constexpr int64_t kRepeatDelayMs = 250;
constexpr int64_t kRepeatPeriodMs = 33;
constexpr int64_t kTapDefaultMs = 200;

// An impact: x values of samples taken every kShakePeriodMs over `dur_ms`,
// a decaying oscillation around 0: a first swing up to peak - peak / 2,
// then down to -(peak / 2), each later swing 6/10 of the one two before.
// Each level is held for kShakeHold samples, so the first two levels pass
// whole through the pairwise smoothing of the controller's check and the
// smoothed peak-to-peak is exactly `peak` (a level changing sign on every
// sample would average out). At least two samples of each of the first
// two levels, whatever the duration.
constexpr int64_t kShakePeriodMs = 20;
constexpr int64_t kShakeDefaultMs = 300;
constexpr int64_t kShakeMaxMs = 10000; // an impact, not a journey
constexpr size_t kShakeHold = 2;
std::vector<int32_t> input_shake_x(int32_t peak, int64_t dur_ms);

// Resting accelerometer reading (gravity on z, in the driver's raw units)
// and the spread of its background noise.
constexpr int32_t kRestZ = 64;
constexpr int32_t kNoise = 2;

} // namespace vb
