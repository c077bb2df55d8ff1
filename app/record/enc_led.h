// enc_led.h - the LED thread of record mode: front lamps, GPS lamp and the
// security light bar.
//
// Each 250 ms pass is LedPass over the thread's state record and what it
// reads; it returns the lines to write, which the thread writes through
// recIo().lamp. The security bar is SecurityLEDOp over its own record.
#pragma once

#include <stddef.h>

#include <array>

struct EnvData;

// Thread body: passes the start gate, then one pass every 250 ms; never
// returns.
int ledthread(EnvData* env);

// Line writes of one pass, in order.
struct LedWrites {
    size_t n = 0;
    std::array<int, 24> line{};
    std::array<int, 24> value{};
    void put(int l, int v) {
        if (n < line.size()) {
            line[n] = l;
            value[n] = v;
            ++n;
        }
    }
};

// The security light bar, outer left to outer right.
constexpr std::array<int, 5> LED_SECURITY_BAR = {33, 32, 31, 30, 29};
// SecurityLEDOp's arguments that turn the bar off.
constexpr int LED_BAR_OFF = 256;

// The bar's module-level state: remembered mode and pattern (start 256),
// step and blink phase (start 0).
struct SecurityLedState {
    int mode = LED_BAR_OFF;
    int pattern = LED_BAR_OFF;
    int step = 0;
    int phase = 0;
};
// What differs between the bar of record mode and that of the factory
// test: the scanner's dot positions (bar lights, outer left = 0) and a mode
// that, like 256, resets the bar but lights all five (-1: none).
struct SecurityLedRules {
    const int* scanner;
    int scannerSteps;
    int allOnMode;
};
extern const SecurityLedRules securityRulesRecord;  // 8-step scanner
extern const SecurityLedRules securityRulesFactory; // 10-step scanner, mode 125 all on
// One step of the bar with mode (the LED event, or 256) and pattern (0 to
// 3, or 256): appends the bar's line writes, if any.
void SecurityLEDStep(SecurityLedState& st, int mode, int pattern, LedWrites& out,
                     const SecurityLedRules& rules = securityRulesRecord);
// The same on the LED thread's own bar state, writing the lines.
void SecurityLEDOp(int mode, int pattern);

// The GPS lamp's level: off without receiver data (0), the phase bit `b`
// without a fix (1), on with a fix (2).
int LedGpsLevel(int gpsState, int b);
// Both lamps of each pair to the pair's level, pairs A, B, C in that order.
void LedWritePairs(LedWrites& out, int a, int b, int c);

// What one LED pass reads.
struct LedInputs {
    int gpsState;      // 0 none, 1 data without fix, 2 fix
    int dcOff;         // s_DcOff
    int keyPowerDown;  // s_KeyPowerDown
    int error;         // s_Error
    int errorKind;     // 2 or 3
    int noCard;        // s_NoSDCard
    int ledEvent;      // current_led_event
    int mode;          // recording-mode record: 1 driving, 2 parking
    int sound;         // configuration
    int playflag;      // event-recording prompt running
    int securityLed;   // bar enabled
    int security;      // configuration: bar pattern 0..3
};

// The LED thread's memory: pass count c, phase bit b, refresh count, the
// values seen at the last pass (start: none, so the first pass refreshes)
// and whether the card was out.
struct LedState {
    unsigned c = 0;
    int b = 0;
    int refresh = 0;
    int preEvent = 255;
    int preMode = 255;
    int preSound = 255;
    int cardWasOut = 0;
    SecurityLedState bar;
};
// One pass: the lines to write, in order (GPS lamp, front lamps pairs A,
// B, C lamp 1 then lamp 2, the bar). Advances c and b.
LedWrites LedPass(LedState& st, const LedInputs& in);
