// lamps.h - the unit's front lamps as GPIO output lines: what the live
// view and the front panel draw.
#pragma once

#include <array>

namespace vb {

// Lamp 1 and lamp 2 by channel A, B, C; the GPS lamp; the five lights of
// the security bar.
constexpr std::array<int, 3> kLamp1 = {46, 45, 44};
constexpr std::array<int, 3> kLamp2 = {35, 36, 34};
constexpr int kGpsLamp = 47;
constexpr std::array<int, 5> kBar = {29, 30, 31, 32, 33};

constexpr bool lamp_line(int line) {
    for (int l : kLamp1)
        if (l == line)
            return true;
    for (int l : kLamp2)
        if (l == line)
            return true;
    for (int l : kBar)
        if (l == line)
            return true;
    return line == kGpsLamp;
}

} // namespace vb
