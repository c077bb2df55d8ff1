// Power supervision of record mode, pass by pass: the main loop's supply
// and ignition evaluation, the power-key and supply thread's passes with
// the supply-loss timer's stages, the parking supervisor's checks and the
// forced-shutdown fallback. No threads, no clocks: each row is one pass.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_power.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "tests/record/fake_io.h"

namespace {

// ---- main-loop evaluation ----------------------------------------------------------

// One pass: supply line, volts, ignition ("on", "off" or "?" for an
// inconclusive reading), what the pass decides.
struct MainRow {
    int line;
    int volts;
    const char* acc;
    PowerDecision want;
};

MainPowerInputs inputs_of(const MainRow& r) {
    const std::string acc = r.acc;
    return MainPowerInputs{r.line, r.volts, acc == "on", acc == "off", r.line == 0};
}

void run_rows(const std::vector<MainRow>& rows, RecordState& rec, MainPowerCounts& c) {
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(MainPowerPass(&c, inputs_of(rows[i]), rec), rows[i].want) << "pass " << i + 1;
}

TEST(MainPowerPass, TheSeventhIgnitionOffPassAmongOnPassesGoesToParking) {
    RecordState rec;
    MainPowerCounts c{};
    // Six off passes spread over on passes (which do not clear the count
    // while driving), then a seventh.
    run_rows({{1, 12, "off", POWER_STAY},
              {1, 12, "on", POWER_STAY},
              {1, 12, "off", POWER_STAY},
              {1, 12, "on", POWER_STAY},
              {1, 12, "on", POWER_STAY},
              {1, 12, "off", POWER_STAY},
              {1, 12, "?", POWER_STAY},
              {1, 12, "off", POWER_STAY},
              {1, 12, "on", POWER_STAY},
              {1, 12, "off", POWER_STAY},
              {1, 12, "off", POWER_STAY},
              {1, 12, "off", POWER_GO_PARK},
              {1, 12, "off", POWER_STAY}},
             rec, c);
    EXPECT_EQ(c.accOff, 1); // counting again from the pass after
}

TEST(MainPowerPass, TheSeventhIgnitionOnPassInParkingGoesToDriving) {
    RecordState rec;
    rec.parking_mode = 1;
    MainPowerCounts c{};
    std::vector<MainRow> rows(6, MainRow{1, 12, "on", POWER_STAY});
    rows.push_back({1, 12, "off", POWER_STAY}); // not against the mode: not counted
    rows.push_back({1, 12, "on", POWER_GO_DRIVE});
    run_rows(rows, rec, c);
    EXPECT_EQ(c.accOn, 0);
}

TEST(MainPowerPass, IgnitionChangesWithoutSupplyAreNotCounted) {
    RecordState rec;
    MainPowerCounts c{};
    run_rows(std::vector<MainRow>(10, MainRow{1, 4, "off", POWER_STAY}), rec, c);
    EXPECT_EQ(c.accOff, 0);
}

TEST(MainPowerPass, FourVoltsWithTheSupplyLineHighClearsTheShutdownAndCountsNoLoss) {
    RecordState rec;
    rec.dc_off_working = 1;
    MainPowerCounts c{};
    c.loss = 5;
    EXPECT_EQ(MainPowerPass(&c, inputs_of({1, 4, "on", POWER_STAY}), rec), POWER_STAY);
    EXPECT_EQ(c.loss, 0);
    EXPECT_EQ(rec.dc_off_working, 0);
    EXPECT_EQ(rec.DC_check, 0);
}

TEST(MainPowerPass, ALostSupplyLineShutsDownOnceEnoughPassesAgree) {
    RecordState rec;
    MainPowerCounts c{};
    // Loss count must exceed 6 and DC_check 4: the seventh pass.
    std::vector<MainRow> rows(6, MainRow{0, 12, "on", POWER_STAY});
    rows.push_back({0, 12, "on", POWER_SUPPLY_LOSS});
    run_rows(rows, rec, c);
}

TEST(MainPowerPass, SupplyLossCountsFromBothMonitorsShortenTheWait) {
    RecordState rec;
    rec.DC_check = 4; // Sm_v2thread counted too
    MainPowerCounts c{};
    c.loss = 6;
    EXPECT_EQ(MainPowerPass(&c, inputs_of({0, 12, "on", POWER_STAY}), rec), POWER_SUPPLY_LOSS);
}

TEST(MainPowerPass, AVoltageAtThreeOrBelowShutsDownOnDcCheckAlone) {
    RecordState rec;
    rec.DC_check = 4;
    MainPowerCounts c{};
    EXPECT_EQ(MainPowerPass(&c, inputs_of({1, 3, "on", POWER_STAY}), rec), POWER_SUPPLY_LOSS);
}

TEST(MainPowerPass, NoSecondSupplyLossShutdownWhileOneIsArmed) {
    RecordState rec;
    rec.dc_off_working = 1;
    MainPowerCounts c{};
    run_rows(std::vector<MainRow>(20, MainRow{0, 0, "on", POWER_STAY}), rec, c);
}

// ---- forced-shutdown fallback --------------------------------------------------------------

TEST(ForcedFallback, TheTwoHundredthPassWithAFlagSetForcesItsShutdown) {
    RecordState rec;
    int count = 1;
    EXPECT_EQ(ForcedFallbackPass(&count, rec), FORCED_NONE);
    rec.init_lowbattery_off = 1;
    for (int pass = 1; pass < 200; ++pass)
        ASSERT_EQ(ForcedFallbackPass(&count, rec), FORCED_NONE) << pass;
    EXPECT_EQ(ForcedFallbackPass(&count, rec), FORCED_LOW_BATTERY);
    for (int pass = 1; pass < 200; ++pass)
        ASSERT_EQ(ForcedFallbackPass(&count, rec), FORCED_NONE) << pass;
    rec.init_timer_off = 1; // the first set flag in order chooses
    EXPECT_EQ(ForcedFallbackPass(&count, rec), FORCED_TIMER);
}

TEST(ForcedFallback, APassWithoutFlagsStartsTheCountAgain) {
    RecordState rec;
    int count = 1;
    rec.init_temp_off = 1;
    for (int pass = 1; pass < 150; ++pass)
        ForcedFallbackPass(&count, rec);
    rec.init_temp_off = 0;
    ForcedFallbackPass(&count, rec);
    EXPECT_EQ(count, 1);
    rec.init_temp_off = 1;
    for (int pass = 1; pass < 200; ++pass)
        ASSERT_EQ(ForcedFallbackPass(&count, rec), FORCED_NONE) << pass;
    EXPECT_EQ(ForcedFallbackPass(&count, rec), FORCED_HIGH_TEMP);
}

// ---- Sm_v2thread and the supply-loss timer ----------------------------------------------------

SmInputs key(int value) { return SmInputs{1, POWER_KEY_CODE, value, 0, 0, 0}; }
SmInputs quiet(int line, int volts, int volts2) { return SmInputs{0, 0, 0, line, volts, volts2}; }

TEST(SmPass, APressArmsTheKeyTimerAndAReleaseBeforeItsFirstExpiryCancels) {
    RecordState rec;
    EXPECT_EQ(SmPass(key(1), rec), SM_ARM_KEY);
    EXPECT_EQ(rec.dc_off_working, 1);
    EXPECT_EQ(rec.g_PowerSWBlock, 1);
    EXPECT_EQ(rec.axisPause, 1);
    EXPECT_EQ(rec.f_noSound, 1);
    EXPECT_EQ(rec.f_noGPSSound, 1);
    EXPECT_EQ(SmPass(key(0), rec), SM_CANCEL);
    EXPECT_EQ(rec.dc_off_working, 0);
    EXPECT_EQ(rec.g_PowerSWBlock, 0);
    EXPECT_EQ(rec.axisPause, 0);
    EXPECT_EQ(rec.f_noSound, 0);
    EXPECT_EQ(rec.f_noGPSSound, 0);
}

TEST(SmPass, APressWhileASupplyLossTimerIsArmedMakesNoSecondTimerAndItsReleaseCancelsIt) {
    RecordState rec;
    rec.DC_check = 5;
    EXPECT_EQ(SmPass(quiet(0, 12, 12), rec), SM_ARM_LOSS);
    EXPECT_EQ(rec.DC_check, 0);
    EXPECT_EQ(SmPass(key(1), rec), SM_NONE);
    EXPECT_EQ(SmPass(key(0), rec), SM_CANCEL);
    EXPECT_EQ(rec.dc_off_working, 0);
}

TEST(SmPass, OtherKeysAndRepeatsAreIgnored) {
    RecordState rec;
    EXPECT_EQ(SmPass(SmInputs{1, 0x30041, 1, 0, 0, 0}, rec), SM_NONE);
    EXPECT_EQ(SmPass(key(2), rec), SM_NONE);
    EXPECT_EQ(rec.dc_off_working, 0);
}

TEST(SmPass, SupplyLossIsArmedOnceDcCheckPassesFour) {
    RecordState rec;
    for (int pass = 1; pass <= 4; ++pass)
        ASSERT_EQ(SmPass(quiet(0, 12, 12), rec), SM_NONE) << pass;
    EXPECT_EQ(SmPass(quiet(0, 12, 12), rec), SM_ARM_LOSS);
    // Armed: no further arming while the shutdown runs.
    for (int pass = 1; pass <= 10; ++pass)
        ASSERT_EQ(SmPass(quiet(0, 0, 0), rec), SM_NONE) << pass;
}

TEST(SmPass, ALowVoltageAtTheSecondReadingArmsToo) {
    RecordState rec;
    rec.DC_check = 4;
    EXPECT_EQ(SmPass(quiet(1, 3, 12), rec), SM_NONE); // counted, line up, second reading fine
    EXPECT_EQ(rec.DC_check, 5);
    EXPECT_EQ(SmPass(quiet(1, 12, 3), rec), SM_ARM_LOSS);
}

// The power key on a time line: the pass that the key makes, the timer's
// expiries (first after 1000 ms, then every 2000 ms) and the stage each
// expiry runs, against the fake machine.
class PowerKeyLine : public ::testing::Test {
protected:
    void SetUp() override {
        SystemCfgDefaults(&cfg_);
        g_env.cfg = &cfg_;
        if (hDcOff_Sem == nullptr)
            hDcOff_Sem = MakeSem();
    }
    void TearDown() override {
        g_env.cfg = nullptr;
        // A stage that ended in a power cut left the lock taken.
        pthread_mutex_trylock(hDcOff_Sem);
        SemRelease(hDcOff_Sem);
    }

    // Presses the key at 0 and releases it at `releaseMs`; runs the timer
    // up to `untilMs`. Returns the board ms of each stage that ran.
    std::vector<std::pair<long long, DcTimerStage>> hold(long long releaseMs, long long untilMs) {
        std::vector<std::pair<long long, DcTimerStage>> stages;
        long long armedAt = SmPass(key(1), g_rec) == SM_ARM_KEY ? 0 : -1;
        bool released = false;
        for (long long t = SM_KEY_FIRST_MS; armedAt >= 0 && t <= untilMs; t += SM_TIMER_PERIOD_MS) {
            if (!released && releaseMs < t) {
                released = true;
                if (SmPass(key(0), g_rec) == SM_CANCEL)
                    break;
            }
            io_.now = t;
            const DcTimerStage stage = DcTimerStageOf(g_rec);
            stages.push_back({t, stage});
            if (!io_.run([] { HandlerTimerDC(); }))
                break;
        }
        return stages;
    }
    FakeIo io_;
    SystemConfig cfg_{};
};

TEST_F(PowerKeyLine, AReleaseAtSixTenthsOfASecondCancels) {
    const auto stages = hold(600, 10000);
    EXPECT_TRUE(stages.empty());
    EXPECT_TRUE(io_.steps.empty());
    EXPECT_EQ(g_rec.dc_off_working, 0);
    EXPECT_EQ(g_rec.axisPause, 0);
    EXPECT_EQ(g_rec.f_noSound, 0);
}

TEST_F(PowerKeyLine, HeldOnePointTwoSecondsPausesAtOneSecondAndShutsDownAtThree) {
    g_rec.g_post_proc = 1;
    const auto stages = hold(1200, 10000);
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0], (std::pair<long long, DcTimerStage>{1000, DC_STAGE_PAUSE}));
    EXPECT_EQ(stages[1], (std::pair<long long, DcTimerStage>{3000, DC_STAGE_OFF}));
    EXPECT_EQ(io_.times("SysDrvAvPause(0)"), std::vector<long long>{1000});
    EXPECT_EQ(io_.times("save"), std::vector<long long>{1000});
    EXPECT_EQ(io_.find("sh umount -f /mnt/mmc") > io_.find("SysDrvAvPause(0)"), true);
    EXPECT_EQ(io_.cutBy, "PowerOfHalt");
    EXPECT_EQ(g_rec.s_DcOff, 1);
}

// A release while the first expiry's pause stage is underway: the stage
// (which holds the timer's lock) ends first and the release finds the
// recording paused, so it cannot cancel the shutdown that must follow.
TEST_F(PowerKeyLine, AReleaseDuringThePauseStageWaitsForItAndNoLongerCancels) {
    ASSERT_EQ(SmPass(key(1), g_rec), SM_ARM_KEY);
    std::atomic<bool> holding{false};
    std::thread stage([&holding] {
        pthread_mutex_lock(hDcOff_Sem);
        holding = true;
        // Long enough for the release below to arrive while the stage runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_rec.s_DcOff = 1;
        SemRelease(hDcOff_Sem);
    });
    while (!holding)
        std::this_thread::yield();
    EXPECT_EQ(SmStep(key(0), g_rec), SM_NONE);
    stage.join();
    EXPECT_EQ(g_rec.dc_off_working, 1);
    EXPECT_EQ(g_rec.axisPause, 1);
}

// An expiry already on its way when the release cancelled runs no stage.
TEST_F(PowerKeyLine, AnExpiryAfterTheCancelRunsNoStage) {
    ASSERT_EQ(SmPass(key(1), g_rec), SM_ARM_KEY);
    ASSERT_EQ(SmStep(key(0), g_rec), SM_CANCEL);
    ASSERT_TRUE(io_.run([] { HandlerTimerDC(); }));
    EXPECT_TRUE(io_.steps.empty());
    EXPECT_EQ(g_rec.s_DcOff, 0);
}

// ---- configthread -------------------------------------------------------------------------------

TEST(ConfigPass, RawTemperatureZeroIsZeroDegrees) {
    EXPECT_EQ(ConfigTempC(0), 0);
    EXPECT_EQ(ConfigTempC(843), 70); // the board's `temp 70`
    ConfigCounts c{};
    for (int tick = 0; tick < 1000; ++tick)
        ASSERT_EQ(ConfigHotPass(&c, 0), 0);
    EXPECT_EQ(c.hot, 0);
}

TEST(ConfigPass, OverTemperatureShutsDownAfterTenSecondsAboveTheLimit) {
    // The board's MICOM reading of 98 C.
    const int raw98 = (98 * 1024 + 284679 + 422) / 423;
    ASSERT_EQ(ConfigTempC(raw98), 98);
    const int raw97 = (97 * 1024 + 284679 + 422) / 423;
    ConfigCounts c{};
    for (int tick = 0; tick < 51; ++tick)
        ASSERT_EQ(ConfigHotPass(&c, raw98), 0) << tick;
    EXPECT_EQ(ConfigHotPass(&c, raw97), 0); // back below: counting starts again
    EXPECT_EQ(c.hot, 0);
    for (int tick = 0; tick < 51; ++tick)
        ASSERT_EQ(ConfigHotPass(&c, raw98), 0) << tick;
    EXPECT_EQ(ConfigHotPass(&c, raw98), 1);
}

// 11.8 V against a cut-off of 11.8 V: low. The power-down comes on the
// tick after 1501 low ticks (more than five minutes of 200 ms ticks).
TEST(ConfigPass, LowVoltageShutsDownAfterFiveMinutesOfLowTicks) {
    ConfigCounts c{};
    int tick = 0;
    while (ConfigLowPass(&c, 118, 0, 11, 8) == 0 && tick < 100000)
        ++tick;
    EXPECT_EQ(tick, 5 * CFG_TICKS_PER_MIN + 1);
}

TEST(ConfigPass, ABriefRecoverySeenOnceDoesNotClearTheCount) {
    ConfigCounts c{};
    for (int tick = 0; tick < 500; ++tick)
        ConfigLowPass(&c, 118, 0, 11, 8);
    ASSERT_EQ(c.low, 500);
    // One good reading at a multiple of 10, then low again.
    ConfigLowPass(&c, 118, 0, 12, 6);
    EXPECT_EQ(c.low, 500);
    ConfigLowPass(&c, 118, 0, 11, 8);
    EXPECT_EQ(c.low, 501);
    // Good readings while the count is not a multiple of 10 freeze it.
    for (int tick = 0; tick < 20; ++tick)
        ConfigLowPass(&c, 118, 0, 12, 6);
    EXPECT_EQ(c.low, 501);
    int more = 0;
    while (ConfigLowPass(&c, 118, 0, 11, 8) == 0)
        ++more;
    EXPECT_EQ(501 + more, 5 * CFG_TICKS_PER_MIN + 1);
}

TEST(ConfigPass, TwoGoodReadingsInARowAtAMultipleOfTenClearTheCount) {
    ConfigCounts c{};
    for (int tick = 0; tick < 500; ++tick)
        ConfigLowPass(&c, 118, 0, 11, 8);
    ConfigLowPass(&c, 118, 0, 12, 6);
    ConfigLowPass(&c, 118, 0, 12, 6);
    EXPECT_EQ(c.low, 0);
}

TEST(ConfigPass, ATwentyFourVoltSupplyUsesItsOwnCutOff) {
    ConfigCounts c{};
    ConfigLowPass(&c, 121, 240, 23, 9); // 23.9 V, cut-off 24.0 V: low
    EXPECT_EQ(c.low, 1);
    ConfigLowPass(&c, 121, 0, 12, 0); // 12.0 V, 12.1 V cut-off: low
    EXPECT_EQ(c.low, 2);
    ConfigCounts d{};
    ConfigLowPass(&d, 300, 0, 16, 0); // 24 V system without its cut-off: never low
    EXPECT_EQ(d.low, 0);
}

TEST(ConfigPass, BothCutOffsZeroNeverCount) {
    ConfigCounts c{};
    c.low = 37;
    for (int tick = 0; tick < 3000; ++tick)
        ASSERT_EQ(ConfigLowPass(&c, 0, 0, 0, 0), 0);
    EXPECT_EQ(c.low, 0);
}

struct TimerRow {
    int limit;
    int volts;
    int64_t elapsed;
    int fires;
};

TEST(ConfigPass, TheParkingLimitNeedsMoreThanTenVolts) {
    const std::vector<TimerRow> rows = {
        {1, 10, 7200, 0},  // 10.5 V reads 10 whole volts: never
        {1, 11, 3600, 0},  // exactly the limit: not yet
        {1, 11, 3601, 1},
        {0, 12, 999999, 0}, // no limit
        {48, 12, 48 * 3600 + 1, 1},
    };
    for (const TimerRow& r : rows)
        EXPECT_EQ(ConfigTimerPass(r.limit, r.volts, r.elapsed), r.fires) << r.limit << " h " << r.volts << " V "
                                                                         << r.elapsed << " s";
}

} // namespace
