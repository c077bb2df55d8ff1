// Clock setting and the GPS time correction: xtod over every character,
// SetSysDateTime's refusals, the record-mode correction with its tolerance,
// once per process, and the recording paused, stopped and restarted around
// it, step by step against a fake machine (fake_io.h) with the clock
// setting captured (command_recorder.h); the factory variant.
#include <ctype.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>

#include <limits>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/record/enc_clock.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "tests/common/command_recorder.h"
#include "tests/record/fake_io.h"

namespace {

using Texts = std::vector<std::string>;

// Seconds of a UTC date and time (the unit's local clock reads the same
// way: it holds local time without a zone).
time_t at(int hour, int min, int sec) {
    struct tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return timegm(&tm);
}

std::string settime(time_t t) { return "settime " + std::to_string(static_cast<long long>(t)); }

// ---- xtod and SetSysDateTime ------------------------------------------------

TEST(Xtod, EveryCharacter) {
    for (int c = CHAR_MIN; c <= CHAR_MAX; ++c) {
        const char ch = static_cast<char>(c);
        int want = 255;
        if (ch >= '0' && ch <= '9')
            want = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            want = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            want = ch - 'A' + 10;
        EXPECT_EQ(xtod(ch), want) << c;
    }
    EXPECT_EQ(xtod('g'), 255);
    EXPECT_EQ(xtod('G'), 255);
    EXPECT_EQ(xtod('B'), 11);
    EXPECT_EQ(xtod('b'), 11);
}

class SysDateTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        oldTz_ = hadTz_ ? tz : "";
        setenv("TZ", "UTC0", 1); // the unit's clocks hold local time without a zone
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CommandRecorder rec_;
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(SysDateTime, SetsTheSystemClockThenTheRtc) {
    struct tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    EXPECT_EQ(SetSysDateTime(&tm), 0);
    const std::vector<CommandRecorder::Command> seen = rec_.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "settime");
    EXPECT_EQ(seen[0].text, std::to_string(static_cast<long long>(at(12, 0, 0))));
    EXPECT_EQ(seen[1].kind, "sh");
    EXPECT_EQ(seen[1].text, "hwclock -uw");
}

TEST_F(SysDateTime, NullOrAnUnconvertibleTimeChangesNothing) {
    EXPECT_EQ(SetSysDateTime(nullptr), -1);
    struct tm before1970{};
    before1970.tm_year = 60;
    before1970.tm_mday = 1;
    EXPECT_EQ(SetSysDateTime(&before1970), -1);
    // The last second before 1970 converts to -1, which reads as a refusal.
    struct tm lastOf1969{};
    lastOf1969.tm_year = 69;
    lastOf1969.tm_mon = 11;
    lastOf1969.tm_mday = 31;
    lastOf1969.tm_hour = 23;
    lastOf1969.tm_min = 59;
    lastOf1969.tm_sec = 59;
    EXPECT_EQ(SetSysDateTime(&lastOf1969), -1);
    // Beyond a 32-bit clock (the unit's): only where time_t is that narrow
    // does mktime refuse it; a 64-bit time_t holds every year.
    if (sizeof(time_t) == 4) {
        struct tm tooLate{};
        tooLate.tm_year = 2040 - 1900;
        tooLate.tm_mday = 1;
        EXPECT_EQ(SetSysDateTime(&tooLate), -1);
    }
    EXPECT_TRUE(rec_.all().empty());
}

// ---- the GPS correction -------------------------------------------------------

const std::string kPause = "SysDrvAvPause(0)";
const std::string kHwclock = "sh hwclock -uw";
const std::string kUsr2 = "kill Kavri_avi_save " + std::to_string(SIGUSR2);

class GpsClock : public ::testing::Test {
protected:
    void SetUp() override {
        EncClockReset();
        SystemCfgDefaults(&cfg_);
        env_.cfg = &cfg_;
        env_.battery.store({12, 6, 700});
        env_.recMode.update([](RecModeRecord& r) { r.mode = REC_MODE_DRIVING; });
        // The clock setting lands in the machine's log, in order.
        rec_.answer([this](const CommandRecorder::Command& c) {
            io_.log(c.kind + " " + c.text);
            return 0;
        });
    }
    void TearDown() override { EncClockReset(); }

    void fix(double utc) {
        env_.gpsFix.update([utc](GpsData& f) { f.fixTime = utc; });
    }
    double fixTime() const { return env_.gpsFix.load().fixTime; }

    FakeIo io_;
    CommandRecorder rec_;
    SystemConfig cfg_{};
    EnvData env_{};
};

// GPS 03:00:00 UTC is 12:00:00 here. Within 5 s either way nothing is
// done; beyond, the clock is corrected.
TEST_F(GpsClock, ToleranceIsFiveSecondsEitherWay) {
    const struct {
        time_t clock;
        bool corrected;
    } cases[] = {
        {at(12, 0, 4), false}, {at(12, 0, 5), false}, {at(12, 0, 6), true}, {at(11, 59, 55), false},
        {at(11, 59, 54), true}, {at(11, 58, 0), true},  {at(12, 0, 0), false},
    };
    for (const auto& c : cases) {
        EncClockReset();
        io_.steps.clear();
        fix(static_cast<double>(at(3, 0, 0)));
        EXPECT_EQ(gpsupdate_localtime_at(&env_, c.clock), 0);
        EXPECT_EQ(io_.count(settime(at(12, 0, 0))), c.corrected ? 1 : 0) << c.clock - at(12, 0, 0);
        EXPECT_EQ(io_.count(kPause), c.corrected ? 1 : 0) << c.clock - at(12, 0, 0);
        // The fix record holds local time afterwards, either way.
        EXPECT_EQ(fixTime(), static_cast<double>(at(12, 0, 0)));
    }
}

// The clock 2 min behind: paused, the clock and the RTC set, 2 s, the
// recorder stopped (its answer awaited), driving recording started again
// with the schedule 1 and, 100 ms later, 2.
TEST_F(GpsClock, ACorrectionInDrivingPausesStopsAndRestartsTheRecording) {
    env_.recReady = 0;
    fix(static_cast<double>(at(3, 0, 0)) + 0.75); // the fraction is dropped
    EXPECT_EQ(gpsupdate_localtime_at(&env_, at(11, 58, 0)), 0);
    EXPECT_EQ(io_.texts(), (Texts{kPause, settime(at(12, 0, 0)), kHwclock, kUsr2, "answer", "SysDrvSetDrivingEnter(0)",
                                  "SysDrvSetAvStart(0)", "SendAlarmSchedule(1)", "SendAlarmSchedule(2)"}));
    EXPECT_EQ(io_.times(kUsr2).at(0) - io_.times(kHwclock).at(0), 2000);
    EXPECT_EQ(io_.times("SendAlarmSchedule(2)").at(0) - io_.times("SendAlarmSchedule(1)").at(0), 100);
    EXPECT_EQ(env_.recReady, 1);
    EXPECT_EQ(g_rec.s_Error, 0);
    EXPECT_DOUBLE_EQ(fixTime(), static_cast<double>(at(12, 0, 0)) + 0.75);
}

TEST_F(GpsClock, ACorrectionInParkingRestartsParkingRecording) {
    g_rec.parking_mode = 1;
    for (int byte2 : {0, 1}) {
        EncClockReset();
        io_.steps.clear();
        env_.recMode.update([byte2](RecModeRecord& r) {
            r.mode = REC_MODE_PARKING;
            r.byte2 = static_cast<uint8_t>(byte2);
        });
        fix(static_cast<double>(at(3, 0, 0)));
        gpsupdate_localtime_at(&env_, at(13, 0, 0));
        Texts want{kPause, settime(at(12, 0, 0)), kHwclock, kUsr2, "answer", "SysDrvSetParkingEnter(0)",
                   "SysDrvSetAvStart(0)"};
        if (byte2 == 0)
            want.push_back("SendAlarmSchedule(1)");
        EXPECT_EQ(io_.texts(), want) << "byte 2 = " << byte2;
    }
}

// The first call that finds a fix time consumes the correction, whether or
// not the clock needed changing: later fixes change nothing (and are not
// shifted any more).
TEST_F(GpsClock, OncePerProcess) {
    for (time_t first : {at(12, 0, 4), at(11, 58, 0)}) {
        EncClockReset();
        io_.steps.clear();
        fix(static_cast<double>(at(3, 0, 0)));
        gpsupdate_localtime_at(&env_, first);
        const size_t steps = io_.steps.size();
        fix(static_cast<double>(at(5, 0, 0)));
        EXPECT_EQ(gpsupdate_localtime_at(&env_, at(12, 0, 10)), 0);
        EXPECT_EQ(gpsupdate_localtime_at(&env_, at(12, 0, 11)), 0);
        EXPECT_EQ(io_.steps.size(), steps);
        EXPECT_EQ(fixTime(), static_cast<double>(at(5, 0, 0)));
    }
}

// A fix record without a usable time (none yet: 0; or what no clock can
// take) sets nothing and does not consume the correction.
TEST_F(GpsClock, AFixWithoutAUsableTimeIsSkipped) {
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        fix(bad);
        EXPECT_EQ(gpsupdate_localtime_at(&env_, at(11, 58, 0)), 0);
        EXPECT_EQ(debug_gpsupdate_localtime_at(&env_, at(11, 58, 0)), 0);
    }
    EXPECT_TRUE(io_.steps.empty());
    fix(static_cast<double>(at(3, 0, 0)));
    gpsupdate_localtime_at(&env_, at(11, 58, 0));
    EXPECT_EQ(io_.count(settime(at(12, 0, 0))), 1);
}

// A recorder found dead lights the error display (kind 3 in driving, 2 in
// parking); recording is restarted all the same.
TEST_F(GpsClock, ADeadRecorderShowsTheErrorAndRecordingRestarts) {
    for (int parking : {0, 1}) {
        EncClockReset();
        RecordState_reset(g_rec);
        g_rec.parking_mode = parking;
        g_avi_stop = 0;
        io_.steps.clear();
        io_.answerAfterMs = -1;
        io_.scriptRuns = 0;
        io_.script = {"dead", ""};
        env_.errorKind = 0;
        fix(static_cast<double>(at(3, 0, 0)));
        gpsupdate_localtime_at(&env_, at(11, 0, 0));
        EXPECT_EQ(g_rec.s_Error, 1);
        EXPECT_EQ(env_.errorKind, parking ? REC_ERROR_PARKING : REC_ERROR_DRIVING);
        EXPECT_EQ(io_.count("SysDrvSetAvStart(0)"), 1);
        EXPECT_EQ(env_.recReady, 1);
    }
}

// The factory variant: 1 s of tolerance, on every call, the recording left
// alone, no pause after the setting.
TEST_F(GpsClock, TheFactoryVariantCorrectsBeyondOneSecondOnEveryCall) {
    fix(static_cast<double>(at(3, 0, 0)));
    debug_gpsupdate_localtime_at(&env_, at(12, 0, 1));
    fix(static_cast<double>(at(3, 0, 0)));
    debug_gpsupdate_localtime_at(&env_, at(11, 59, 59));
    EXPECT_TRUE(io_.steps.empty());
    EXPECT_EQ(fixTime(), static_cast<double>(at(12, 0, 0)));
    fix(static_cast<double>(at(3, 0, 0)));
    debug_gpsupdate_localtime_at(&env_, at(12, 0, 2));
    fix(static_cast<double>(at(3, 0, 10)));
    debug_gpsupdate_localtime_at(&env_, at(12, 0, 0));
    EXPECT_EQ(io_.texts(), (Texts{settime(at(12, 0, 0)), kHwclock, settime(at(12, 0, 10)), kHwclock}));
    EXPECT_EQ(io_.now, 0) << "no pause";
    // The record-mode correction is still to come.
    fix(static_cast<double>(at(3, 0, 0)));
    gpsupdate_localtime_at(&env_, at(11, 58, 0));
    EXPECT_EQ(io_.count(kPause), 1);
}

} // namespace
