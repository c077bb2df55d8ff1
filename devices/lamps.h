// lamps.h - the indicator lamps by name: the front lamps' three colour
// pairs, the GPS lamp and the five lines of the security light bar. Lamp 1
// and lamp 2 of a pair show the same colour channel; writing 1 lights a
// line.
#pragma once

#include <array>

#include "devices/dm355_gio_util.h"

struct LampPair {
    int lamp1;
    int lamp2;
};

constexpr LampPair LAMP_PAIR_A = {46, 35};
constexpr LampPair LAMP_PAIR_B = {45, 36};
constexpr LampPair LAMP_PAIR_C = {44, 34};
// The three pairs in the order A, B, C.
constexpr std::array<LampPair, 3> LAMP_PAIRS = {LAMP_PAIR_A, LAMP_PAIR_B, LAMP_PAIR_C};

constexpr int GIO_GPS_LAMP = 47;
// The security light bar, first to last light.
constexpr std::array<int, 5> GIO_SECURITY_BAR = {29, 30, 31, 32, 33};

// Drives both lamps of a pair to one level (lamp 1 first).
inline void LampPair_write(LampPair pair, int value) {
    dm355_gio_write(pair.lamp1, value);
    dm355_gio_write(pair.lamp2, value);
}

// Lights exactly one pair of the front lamps (null: none), the others off,
// in the order A, B, C.
inline void LampPair_show(const LampPair* lit) {
    for (const LampPair& p : LAMP_PAIRS)
        LampPair_write(p, lit != nullptr && p.lamp1 == lit->lamp1 ? 1 : 0);
}
