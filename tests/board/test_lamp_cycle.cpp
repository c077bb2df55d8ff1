// The live view's lamp cycles: repeating pictures at a steady pace are said
// once and followed quietly; a change, a broken pace or a stop is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/lamp_cycle.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds pictures `step` ms apart from t0; returns every line printed.
Lines feed(vb::LampCycle& c, const Lines& pictures, int64_t t0, int64_t step) {
    Lines out;
    for (size_t i = 0; i < pictures.size(); ++i)
        for (const std::string& l : c.add(t0 + static_cast<int64_t>(i) * step, pictures[i]))
            out.push_back(l);
    return out;
}

TEST(LampCycle, AnAlternationIsSaidOnceThenFollowedQuietly) {
    vb::LampCycle c;
    Lines got = feed(c, {"B", "C", "B", "C", "B"}, 1000, 250);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 5), (Lines{"B", "C", "B", "C", "B"}));
    EXPECT_EQ(got[5], "lamps: the last 2 pictures repeat, one every 250 ms (a cycle of 500 ms); quiet until they change");
    EXPECT_EQ(c.period(), 2u);
    EXPECT_TRUE(feed(c, {"C", "B", "C", "B", "C"}, 2250, 250).empty());
    // A new pattern: shown picture by picture again.
    EXPECT_EQ(feed(c, {"A"}, 3500, 250), (Lines{"A"}));
    EXPECT_EQ(c.period(), 0u);
}

TEST(LampCycle, TheScannerWithTheGpsBlinkIsACycleOfEight) {
    vb::LampCycle c;
    const Lines sweep = {"1", "2", "3", "4", "5", "4", "3", "2"};
    Lines pictures;
    for (int round = 0; round < 3; ++round)
        pictures.insert(pictures.end(), sweep.begin(), sweep.end());
    const Lines got = feed(c, pictures, 0, 250);
    ASSERT_EQ(got.size(), 18u); // 17 pictures, then the cycle is known
    EXPECT_EQ(got[17], "lamps: the last 8 pictures repeat, one every 250 ms (a cycle of 2 s); quiet until they change");
}

TEST(LampCycle, NoCycleWithoutASteadyPaceOrARepetition) {
    vb::LampCycle c;
    Lines got;
    const int64_t times[] = {0, 250, 500, 1200, 1450, 2600, 2850}; // steps of 700 and 1150 ms
    for (size_t i = 0; i < 7; ++i)
        for (const std::string& l : c.add(times[i], i % 2 ? "C" : "B"))
            got.push_back(l);
    EXPECT_EQ(got.size(), 7u);
    EXPECT_EQ(feed(c, {"A1", "A2", "A3", "A4", "A5", "A6"}, 5000, 250).size(), 6u);
}

TEST(LampCycle, ACycleThatStopsIsSaid) {
    vb::LampCycle c;
    feed(c, {"on", "off", "on", "off", "on"}, 0, 250);
    ASSERT_EQ(c.period(), 2u);
    // Two steps and the slack (two fifths of a step) after the last picture.
    EXPECT_EQ(c.idle_due(), 1000 + 2 * 250 + 100 + 1);
    EXPECT_TRUE(c.idle(1600).empty());
    EXPECT_EQ(c.idle(1601), (Lines{"lamps: the cycle stopped; they stay on"}));
    EXPECT_EQ(c.period(), 0u);
    EXPECT_EQ(c.idle_due(), -1);
}

TEST(LampCycle, Durations) {
    EXPECT_EQ(vb::lamp_cycle_duration(250), "250 ms");
    EXPECT_EQ(vb::lamp_cycle_duration(2000), "2 s");
    EXPECT_EQ(vb::lamp_cycle_duration(2500), "2.5 s");
    EXPECT_EQ(vb::lamp_cycle_duration(1250), "1250 ms");
}

} // namespace
