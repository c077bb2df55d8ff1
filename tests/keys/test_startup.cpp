/*
 * Tests of the start-up screen's two decisions: which prompt to show, given how the last run ended
 * and the ignition, and which GPS program to start, given the two card markers. The ignition comes
 * from a function pointer, so stubs count how often it is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"

namespace {

// Counts ignition reads by either stub.
int s_accReads;
int acc_on(void) {
    s_accReads++;
    return 1;
}
int acc_off(void) {
    s_accReads++;
    return 0;
}

// Last modes 0 and 255 prompt 23 only with ignition on. Mode 3 prompts 3 whatever the ignition,
// and modes 1 and 2 prompt nothing.
TEST(Startup, PromptTellsHowTheLastRunEnded) {
    const struct {
        int lastMode;
        int (*acc)(void);
        int prompt;
    } cases[] = {
        {0, acc_on, 23}, {255, acc_on, 23}, {0, acc_off, 0}, {255, acc_off, 0},
        {3, acc_on, 3},  {3, acc_off, 3},   {1, acc_on, 0},  {2, acc_on, 0},
    };
    for (auto& c : cases) EXPECT_EQ(startupPrompt(c.lastMode, c.acc), c.prompt) << c.lastMode;
}

// Modes 3 and 1 decide without the ignition; mode 0 reads it exactly once.
TEST(Startup, IgnitionReadOnlyWhenItMatters) {
    s_accReads = 0;
    startupPrompt(3, acc_on);
    startupPrompt(1, acc_on);
    EXPECT_EQ(s_accReads, 0);
    startupPrompt(0, acc_on);
    EXPECT_EQ(s_accReads, 1);
}

// The second flag selects gpslog, unless the first flag is set, which keeps gpsfeed.
TEST(Startup, GpsProgramFromMarkers) {
    EXPECT_EQ(std::string(startupGpsCommand(0, 0)), "/opt/nvcx/gpsfeed &");
    EXPECT_EQ(std::string(startupGpsCommand(0, 1)), "/opt/nvcx/gpslog &");
    EXPECT_EQ(std::string(startupGpsCommand(1, 1)), "/opt/nvcx/gpsfeed &");
    EXPECT_EQ(std::string(startupGpsCommand(1, 0)), "/opt/nvcx/gpsfeed &");
}

} // namespace
