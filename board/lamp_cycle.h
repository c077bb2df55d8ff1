// lamp_cycle.h - the live view's reading of the lamps: pictures that
// repeat at a steady pace (a pair alternating every 250 ms, the GPS lamp
// blinking, the security bar sweeping) are said once as a cycle, and the
// view stays quiet while the cycle goes on, instead of printing four lines
// a second for as long as the unit runs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vb {

class LampCycle {
public:
    // Longest cycle recognised, in pictures (the security bar's sweep with
    // the GPS blink is 8; the running dot with it 10).
    static constexpr size_t kMaxPictures = 16;

    // A new picture of the lamps at board time t (different from the one
    // before). Returns the lines to print: the picture itself while no
    // cycle is known, plus one line when a cycle has just been recognised;
    // nothing while the picture is the next one of the known cycle.
    std::vector<std::string> add(int64_t t, const std::string& picture);
    // At board time `now`: when a cycle was followed and its next picture
    // is overdue (two steps and more), the line saying where the lamps
    // stopped, and the cycle is forgotten. Nothing otherwise.
    std::vector<std::string> idle(int64_t now);
    // Board time at which idle() would speak, or -1.
    int64_t idle_due() const;
    // Forgets everything (the next picture is printed).
    void reset();
    // The cycle being followed, in pictures; 0 when none.
    size_t period() const { return in_cycle_ ? period_ : 0; }

private:
    struct Seen {
        int64_t t;
        std::string picture;
    };
    // The smallest period of the last pictures repeated twice at one pace,
    // or 0.
    size_t find_period() const;

    std::vector<Seen> seen_; // since the last break, at most 2 * kMaxPictures + 1
    bool in_cycle_ = false;
    size_t period_ = 0;
    size_t next_ = 0;    // index in the cycle's pictures of the one expected next
    int64_t step_ = 0;   // board ms between two pictures of the cycle
    int64_t last_t_ = 0;
    std::vector<std::string> cycle_;
};

// "250 ms", "2 s", "1.5 s": a short board duration for the live view.
std::string lamp_cycle_duration(int64_t ms);

} // namespace vb
