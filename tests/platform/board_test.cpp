// The platform on a real board: a stand-in controller (inboard.cpp) reports
// what it gets; the scenario drives keys, the accelerometer and a snapshot.
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>

#include <vector>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 30000; // real time, generous for loaded machines

// The colour of the first pixel of an 8-bit RGB PNG, or -1.
long first_pixel(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    long rgb = -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        std::vector<unsigned char> row(png_get_rowbytes(png, info));
        png_read_row(png, row.data(), nullptr);
        rgb = (row[0] << 16) | (row[1] << 8) | row[2];
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return rgb;
}

TEST(PlatformOnBoard, TimeInputDisplayShellAndClockReachTheBoard) {
    Board b;
    // The inputs are typed once the probe listens, however long a loaded
    // machine takes to get it there.
    const char* scenario = "0 controller platform_inboard\n"
                           "0 gsensor 0\n";
    ASSERT_EQ(b.start(scenario, 20, {"--interactive", "--for", "1h"}), 0) << b.output();

    Entry start, slept;
    ASSERT_TRUE(b.wait_for("probe", {{"step", "start"}}, kWaitMs, &start)) << b.output();
    ASSERT_TRUE(b.wait_for("probe", {{"step", "slept"}}, kWaitMs, &slept));
    EXPECT_GE(slept.num("mono") - start.num("mono"), 5000); // the sleep ran in board time
    EXPECT_GE(slept.t() - start.t(), 5000 - vbtest::stamp_slack_ms(20)); // the start may be stamped late
    EXPECT_TRUE(b.wait_for("proc", {{"name", "platform_inboard"}, {"event", "start"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("shell", {{"cmd", "printf '%s' \"a\\tb\" > /tmp/shell-out"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("clock", {{"set", "2001-09-09T01:46:40"}}, kWaitMs));
    ASSERT_TRUE(b.wait_for("probe", {{"step", "listening"}}, kWaitMs));
    for (const char* action : {"key A tap", "key POWER press", "axis 5 -6 7", "snapshot probe"})
        ASSERT_EQ(b.act(action), 0) << action;

    Entry e;
    ASSERT_TRUE(b.wait_for("probe", {{"dev", "0"}, {"code", "30"}, {"value", "1"}}, kWaitMs, &e));
    EXPECT_GE(e.num("lag"), 0);
    EXPECT_LT(e.num("lag"), 10000); // stamped with the board's wall clock (2001), not the host's
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "0"}, {"code", "30"}, {"value", "0"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "1"}, {"code", "116"}, {"value", "1"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "1"}, {"code", "116"}, {"value", "2"}}, kWaitMs)); // auto-repeat
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "2"}, {"type", "3"}, {"code", "0"}, {"value", "5"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "2"}, {"type", "3"}, {"code", "1"}, {"value", "-6"}}, kWaitMs));
    EXPECT_TRUE(b.wait_for("probe", {{"dev", "2"}, {"type", "3"}, {"code", "2"}, {"value", "7"}}, kWaitMs));

    Entry osd;
    ASSERT_TRUE(b.wait_for("osd", {}, kWaitMs, &osd));
    EXPECT_EQ(first_pixel(osd.get("png")), 0xFF0000L) << osd.line;
    b.stop();
    EXPECT_TRUE(b.entries("error").empty()) << b.entries("error")[0].line;
    // %s printed the argument as it stands: the shell got the exact text.
    EXPECT_EQ(vbtest::read_text(b.root() + "/tmp/shell-out"), "a\\tb");
}

} // namespace
