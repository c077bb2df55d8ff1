// lamp_cycle.cpp - see lamp_cycle.h.
#include "board/lamp_cycle.h"

#include <stdio.h>
#include <stdlib.h>

namespace vb {

namespace {
// Steps of one cycle may differ by this much (board time on a loaded
// machine): two fifths of the step, at least 20 ms.
int64_t slack(int64_t step) { return step * 2 / 5 > 20 ? step * 2 / 5 : 20; }
} // namespace

std::string lamp_cycle_duration(int64_t ms) {
    char text[32];
    if (ms < 1000 || ms % 100 != 0)
        snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
    else if (ms % 1000 == 0)
        snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
    else
        snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000 / 100));
    return text;
}

std::vector<std::string> LampCycle::idle(int64_t now) {
    const int64_t due = idle_due();
    if (due < 0 || now < due)
        return {};
    const std::string last = cycle_[(next_ + period_ - 1) % period_];
    const int64_t t = last_t_;
    reset();
    seen_.push_back({t, last});
    return {"lamps: the cycle stopped; they stay " + last};
}

int64_t LampCycle::idle_due() const { return in_cycle_ ? last_t_ + 2 * step_ + slack(step_) + 1 : -1; }

void LampCycle::reset() {
    seen_.clear();
    in_cycle_ = false;
    period_ = 0;
    next_ = 0;
    cycle_.clear();
}

size_t LampCycle::find_period() const {
    const size_t n = seen_.size();
    for (size_t p = 2; p <= kMaxPictures && 2 * p + 1 <= n; ++p) {
        bool same = true;
        for (size_t i = n - p; i < n && same; ++i)
            same = seen_[i].picture == seen_[i - p].picture;
        if (!same)
            continue;
        // One pace over both rounds.
        const int64_t step = seen_[n - 1].t - seen_[n - 2].t;
        for (size_t i = n - 2 * p; i < n && same; ++i)
            same = step > 0 && llabs(seen_[i].t - seen_[i - 1].t - step) <= slack(step);
        if (same)
            return p;
    }
    return 0;
}

std::vector<std::string> LampCycle::add(int64_t t, const std::string& picture) {
    if (in_cycle_) {
        const bool onPace = llabs(t - last_t_ - step_) <= slack(step_);
        if (picture == cycle_[next_] && onPace) {
            next_ = (next_ + 1) % period_;
            last_t_ = t;
            return {};
        }
        reset(); // the lamps changed their pattern: say so picture by picture again
    }
    std::vector<std::string> lines = {picture};
    seen_.push_back({t, picture});
    if (seen_.size() > 2 * kMaxPictures + 1)
        seen_.erase(seen_.begin());
    const size_t p = find_period();
    if (p == 0)
        return lines;
    in_cycle_ = true;
    period_ = p;
    // The pace over the whole last round (a pass of the unit's LED thread
    // takes its 250 ms wait plus its own work).
    step_ = (seen_.back().t - seen_[seen_.size() - 1 - p].t) / static_cast<int64_t>(p);
    last_t_ = t;
    cycle_.clear();
    for (size_t i = seen_.size() - p; i < seen_.size(); ++i)
        cycle_.push_back(seen_[i].picture);
    next_ = 0; // the picture after the last one is the cycle's first
    const int64_t said = (step_ + 5) / 10 * 10; // to 10 ms: what a person reads
    lines.push_back("lamps: the last " + std::to_string(p) + " pictures repeat, one every " +
                    lamp_cycle_duration(said) + " (a cycle of " + lamp_cycle_duration(said * static_cast<int64_t>(p)) +
                    "); quiet until they change");
    return lines;
}

} // namespace vb
