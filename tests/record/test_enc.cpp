// The record-mode screen's own decisions and helpers: the mode and the
// one-time steps at entry, the clock-setting file, the page-cache drop and
// the free-memory query.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/record/enc.h"
#include "app/record/enc_clock.h"
#include "msg/sys_records.h"
#include "tests/common/command_recorder.h"

namespace {

// ---- entry ----------------------------------------------------------------------------

struct EntryRow {
    const char* name;
    EncEntryInputs in;
    int mode, bootMode, parking, prompt, armCutOff, schedule, setFirstTime, openGate;
};

// Inputs: firstTime, card, dcOn, autoParking, accOff, accOn, start-up mode, start-up BOOT_MODE.
const std::vector<EntryRow> kEntryRows = {
    {"autoParkingIgnitionOff", {0, 1, 1, 1, 1, 0, 1, 3}, 2, 2, 1, 31, 1, 0, 1, 1},
    {"autoParkingIgnitionOn", {0, 1, 1, 1, 0, 1, 2, 2}, 1, 3, 0, 9, 0, 1, 1, 1},
    {"noAutoParkingIgnitionOff", {0, 1, 1, 0, 1, 0, 2, 2}, 1, 3, 0, 9, 0, 1, 1, 1},
    {"noAutoParkingIgnitionOn", {0, 1, 1, 0, 0, 1, 1, 3}, 1, 3, 0, 9, 0, 1, 1, 1},
    // Neither reading conclusive: the start-up's mode stands.
    {"ignitionUnclear", {0, 1, 1, 1, 0, 0, 2, 2}, 2, 2, 1, 31, 1, 0, 1, 1},
    // No card: no mode choice, no prompt, the gate opens all the same and
    // the one-time steps stay to do.
    {"noCard", {0, 0, 1, 1, 1, 0, 1, 3}, 1, 3, 0, 0, 0, 1, 0, 1},
    {"noSupply", {0, 1, 0, 1, 1, 0, 1, 3}, 2, 2, 1, 0, 1, 0, 1, 1},
    // Entered again: the mode is chosen and applied, nothing else once more.
    {"again", {1, 1, 1, 1, 1, 0, 1, 3}, 2, 2, 1, 0, 1, 0, 0, 0},
};

TEST(EncEntry, ChoosesTheModeAndTheOneTimeSteps) {
    for (const EntryRow& r : kEntryRows) {
        const EncEntryPlan p = EncPlanEntry(r.in);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p.mode, r.mode);
        EXPECT_EQ(p.bootMode, r.bootMode);
        EXPECT_EQ(p.parking, r.parking);
        EXPECT_EQ(p.oneTime, r.in.firstTime == 0);
        EXPECT_EQ(p.prompt, r.prompt);
        EXPECT_EQ(p.armCutOff, r.armCutOff);
        EXPECT_EQ(p.schedule, r.schedule);
        EXPECT_EQ(p.setFirstTime, r.setFirstTime);
        EXPECT_EQ(p.openGate, r.openGate);
    }
}

// ---- the clock-setting file ------------------------------------------------------------------

class ClockFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/enc_clock_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/settime.dat";
        const char* tz = getenv("TZ");
        oldTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC0", 1); // the unit's clocks hold local time without a zone
        tzset();
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void write(const std::string& text) {
        FILE* f = fopen(path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    bool exists() const { return access(path_.c_str(), F_OK) == 0; }

    std::string dir_, path_, oldTz_;
    bool hadTz_ = false;
    CommandRecorder rec_;
};

TEST_F(ClockFile, ALineSetsThatLocalTimeOnceAndTheFileGoes) {
    // Seconds of the unit's local time; 2040 lies beyond a 32-bit time_t.
    const struct {
        const char* line;
        const char* seconds;
    } cases[] = {{"2011-03-05 07:09:02\n", "1299308942"}, {"2040-02-29 12:34:56\n", "2214131696"}};
    for (const auto& c : cases) {
        rec_.clear();
        write(c.line);
        EncApplyClockFile(path_.c_str());
        const std::vector<CommandRecorder::Command> seen = rec_.all();
        ASSERT_EQ(seen.size(), 2u) << c.line;
        EXPECT_EQ(seen[0].kind, "settime");
        EXPECT_EQ(seen[0].text, c.seconds);
        EXPECT_EQ(seen[1].kind, "sh");
        EXPECT_EQ(seen[1].text, "hwclock -uw");
        EXPECT_FALSE(exists());
    }
}

TEST_F(ClockFile, AnEmptyFileIsOnlyRemoved) {
    write("");
    EncApplyClockFile(path_.c_str());
    EXPECT_TRUE(rec_.all().empty());
    EXPECT_FALSE(exists());
}

TEST_F(ClockFile, NoFileDoesNothing) {
    EncApplyClockFile(path_.c_str());
    EXPECT_TRUE(rec_.all().empty());
}

TEST_F(ClockFile, ALineWithALeadingNulIsOnlyRemoved) {
    FILE* f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("\0" "011-03-05 07:09:02\n", 1, 20, f);
    fclose(f);
    EncApplyClockFile(path_.c_str());
    EXPECT_TRUE(rec_.all().empty());
    EXPECT_FALSE(exists());
}

TEST(ClockLine, ColumnsAreReadThroughXtodAndSeparatorsIgnored) {
    struct tm tm;
    ASSERT_EQ(EncParseClockLine("2024/12/31T23.59x58", &tm), 1);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_min, 59);
    EXPECT_EQ(tm.tm_sec, 58);
    EXPECT_EQ(EncParseClockLine("", &tm), 0);
    // A short line reads 255 in its missing columns, as from the zeroed
    // buffer it is read into; the C library then judges the time.
    ASSERT_EQ(EncParseClockLine("2011", &tm), 1);
    EXPECT_EQ(tm.tm_mon, 255 * 10 + 255 - 1);
}

TEST(Xtod, HexadecimalDigits) {
    EXPECT_EQ(xtod('0'), 0);
    EXPECT_EQ(xtod('9'), 9);
    EXPECT_EQ(xtod('B'), 11);
    EXPECT_EQ(xtod('b'), 11);
    EXPECT_EQ(xtod('g'), 255);
    EXPECT_EQ(xtod('-'), 255);
}

// ---- page cache and free memory ------------------------------------------------------------------

TEST(BufferCacheReset, OnlyLevelsOneToThreeDropTheCache) {
    CommandRecorder rec;
    EXPECT_EQ(buffer_cache_reset(0), 0);
    EXPECT_EQ(buffer_cache_reset(4), 0);
    EXPECT_TRUE(rec.all().empty());
    EXPECT_EQ(buffer_cache_reset(3), 1);
    EXPECT_EQ(rec.shell(), std::vector<std::string>{"echo 3 > /proc/sys/vm/drop_caches"});
}

class MemInfo : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/enc_meminfo_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { unlink(path_.c_str()); }
    int read(const std::string& text) {
        FILE* f = fopen(path_.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return freememInfoFile(path_.c_str());
    }
    std::string path_;
};

TEST_F(MemInfo, ReadsMemFree) {
    EXPECT_EQ(read("MemTotal:        1017356 kB\nMemFree:          581832 kB\nMemAvailable:     812788 kB\n"), 581832);
}

TEST_F(MemInfo, WithoutMemFreeIsMinusOne) {
    EXPECT_EQ(read("MemTotal:        1017356 kB\nMemAvailable:     812788 kB\n"), -1);
    EXPECT_EQ(read(""), -1);
    EXPECT_EQ(freememInfoFile("/nonexistent/meminfo"), -1);
}

TEST_F(MemInfo, OnlyTheFirst199BytesAreRead) {
    std::string text(190, ' ');
    text += "\nMemFree: 42 kB\n";
    EXPECT_EQ(read(text), -1);
}

} // namespace
