#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "devices/dm355_gio_util.h"
#include "gio_dir.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(Gpio, OutOfRangeLinesPrintTheRangeTextAndFail) {
    GioDir g;
    struct {
        int line;
        const char* text;
    } cases[] = {{104, "Gio: Error\ngio id = 104 over range!!\n"}, {-1, "Gio: Error\ngio id = -1 over range!!\n"}};
    for (auto& c : cases) {
        CaptureStderr();
        EXPECT_EQ(dm355_gio_read(c.line), -1);
        EXPECT_EQ(GetCapturedStderr(), c.text);
        CaptureStderr();
        EXPECT_EQ(dm355_gio_write(c.line, 1), -1);
        EXPECT_EQ(GetCapturedStderr(), c.text);
        char name[64];
        CaptureStderr();
        EXPECT_EQ(dm355_gio_getname(name, c.line), -1);
        EXPECT_EQ(GetCapturedStderr(), c.text);
    }
}

TEST(Gpio, ReadGivesZeroOnlyForTheCharacterZero) {
    GioDir g;
    g.set(4, "0");
    EXPECT_EQ(dm355_gio_read(4), 0);
    g.set(4, "1");
    EXPECT_EQ(dm355_gio_read(4), 1);
    g.set(4, "x");
    EXPECT_EQ(dm355_gio_read(4), 1);
}

TEST(Gpio, ReadFailuresSayWhichStepFailed) {
    GioDir g;
    CaptureStderr();
    EXPECT_EQ(dm355_gio_read(7), -1); // no line file
    EXPECT_EQ(GetCapturedStderr(), "Gio: Error\nopen device error !! gio = 7\n");
    g.set(7, "");
    CaptureStderr();
    EXPECT_EQ(dm355_gio_read(7), -1); // empty file: nothing to read
    EXPECT_EQ(GetCapturedStderr(), "Gio: Error\nread device error !! gio = 7\n");
}

TEST(Gpio, WriteDrivesOneCharacterAndIgnoresOtherValues) {
    GioDir g;
    g.set(44, "0");
    EXPECT_EQ(dm355_gio_write(44, 1), 0);
    EXPECT_EQ(g.get(44), "1");
    EXPECT_EQ(dm355_gio_write(44, 0), 0);
    EXPECT_EQ(g.get(44), "0");
    g.set(44, "1");
    EXPECT_EQ(dm355_gio_write(44, 2), 0); // opened and closed, nothing written
    EXPECT_EQ(g.get(44), "1");
    CaptureStderr();
    EXPECT_EQ(dm355_gio_write(45, 1), 0); // a missing line reports and returns 0
    EXPECT_EQ(GetCapturedStderr(), "Gio: Error\nopen device error !! gio = 45\n");
    EXPECT_EQ(g.get(45), "<none>");
}

// Each filtered test against a line that reads a steady level.
TEST(Gpio, FilteredTestsOnSteadyLevels) {
    GioDir g;
    struct {
        int line;
        const char* level;
        int (*test)(void);
        int want;
    } cases[] = {
        {4, "1", check_dc_gio_on, 1},          {4, "1", check_dc_gio_off, 0},
        {4, "0", check_dc_gio_off, 1},         {4, "0", check_dc_gio_on, 0},
        {6, "0", check_acc_gio_on, 1},         {6, "0", check_acc_gio_off, 0},
        {6, "1", check_acc_gio_off, 1},        {6, "1", check_acc_gio_on, 0},
        {11, "0", check_sd_gio_connected, 1},  {11, "0", check_sd_gio_disconnected, 0},
        {11, "1", check_sd_gio_disconnected, 1}, {11, "1", check_sd_gio_connected, 0},
    };
    for (auto& c : cases) {
        g.set(c.line, c.level);
        EXPECT_EQ(c.test(), c.want) << "line " << c.line << " level " << c.level;
    }
}

TEST(Gpio, FilteredTestsFailQuietlyToZeroWithTheirOwnTexts) {
    GioDir g; // no line files at all
    struct {
        int (*test)(void);
        const char* text;
    } cases[] = {
        {check_dc_gio_on, "Gio: Error\nopen DC IO device error !! \n"},
        {check_acc_gio_off, "Gio: Error\nopen ACC IO device error !! \n"},
        {check_sd_gio_connected, "Gio: Error\nopen sd device error !!\n"},
    };
    for (auto& c : cases) {
        CaptureStderr();
        EXPECT_EQ(c.test(), 0);
        EXPECT_EQ(GetCapturedStderr(), c.text);
    }
    EXPECT_EQ(dm355_gio_read(4), -1);
}

// A line that changes between the two reads of a filtered test: a FIFO
// holding "10" yields '1' to the first open and '0' to the second.
TEST(Gpio, FilteredTestsNeedTwoAgreeingReads) {
    GioDir g;
    ASSERT_EQ(mkfifo(g.path(4).c_str(), 0600), 0);
    int keep = open(g.path(4).c_str(), O_RDWR); // keeps the pipe's bytes alive between opens
    ASSERT_GE(keep, 0);
    ASSERT_EQ(write(keep, "10", 2), 2);
    EXPECT_EQ(check_dc_gio_on(), 0); // high, then low
    char rest;
    ASSERT_EQ(write(keep, "10", 2), 2);
    EXPECT_EQ(check_dc_gio_off(), 0); // high already: stops after one read
    ASSERT_EQ(read(keep, &rest, 1), 1);
    EXPECT_EQ(rest, '0');
    close(keep);
}

// A line that cannot be read yet does not give a level; once its file is
// there, the repeated read returns it.
TEST(Gpio, SettledReadRepeatsUntilTheLineGivesALevel) {
    GioDir g;
    g.set(103, "1");
    EXPECT_EQ(dm355_gio_read_settled(103), 1);
    CaptureStderr();
    std::atomic<int> level{-2};
    std::thread reader([&] { level = dm355_gio_read_settled(6); });
    usleep(50000);
    EXPECT_EQ(level.load(), -2) << "returned without a level";
    g.set(6, "0");
    reader.join();
    EXPECT_EQ(level.load(), 0);
    EXPECT_NE(GetCapturedStderr().find("open device error !! gio = 6"), std::string::npos);
}
