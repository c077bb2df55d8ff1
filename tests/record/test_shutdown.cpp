// The shutdown and mode-change procedures of record mode, step by step
// against a fake machine (fake_io.h): the recorder stop handshake in each
// of its outcomes, the stop that waits for its own answer, the order of
// the commands of every procedure, the prompts each plays.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "tests/record/fake_io.h"

namespace {

using Texts = std::vector<std::string>;

// The step text the fake records for the stop request: a kill of Kavri_avi_save with SIGUSR2,
// built from the platform's signal number so the expectation matches the code under test.
const std::string kUsr2 = "kill Kavri_avi_save " + std::to_string(SIGUSR2);
// The liveness script's command, counted and timed in the cases where the recorder stays silent.
const std::string kScript = std::string("sh ") + REC_LIVENESS_SCRIPT;

// Each test starts from default settings, a stored battery reading and driving mode, with io_ as
// the fake machine whose clock, steps, processes and files the procedures drive.
class Procedures : public ::testing::Test {
protected:
    void SetUp() override {
        SystemCfgDefaults(&cfg_);
        env_.cfg = &cfg_;
        env_.battery.store({12, 6, 700});
        // Driving is the starting mode; the Go2Drive tests that need parking set it themselves.
        env_.recMode.update([](RecModeRecord& r) { r.mode = REC_MODE_DRIVING; });
    }
    FakeIo io_;
    SystemConfig cfg_{};
    EnvData env_{};
};

// ---- WaitAviSaveStop ----------------------------------------------------------------

TEST_F(Procedures, WithoutARecorderTheWaitEndsAtOnce) {
    // With no recorder process there is nobody to ask: no request is sent and the fake clock never
    // moves.
    io_.procs.erase(REC_RECORDER_NAME);
    EXPECT_EQ(WaitAviSaveStop(&env_, 2), 0);
    EXPECT_TRUE(io_.steps.empty());
    EXPECT_EQ(io_.now, 0);
}

TEST_F(Procedures, ARecorderThatAnswersEndsTheWaitWithItsAnswer) {
    // answerAfterMs sets when the fake recorder answers; the cases below set -1 to keep it silent.
    io_.answerAfterMs = 700;
    EXPECT_EQ(WaitAviSaveStop(&env_, 2), 0);
    // One request and one answer only: no script run, since those start only after 10 s of
    // silence.
    EXPECT_EQ(io_.texts(), (Texts{kUsr2, "answer"}));
    EXPECT_EQ(io_.now, 700); // the pass that saw the answer
    EXPECT_EQ(g_rec.s_Error, 0);
}

// Alive but silent: SIGUSR2 every 5 s, and after the first 10 s after
// every script run that finds it alive; the wait does not end.
TEST_F(Procedures, ASilentRecorderReportedAliveIsAskedAgainForEver) {
    io_.answerAfterMs = -1;
    io_.script = {"live"};
    io_.budgetMs = 60000;
    // run returns false when the fake cut the procedure short, with cutBy naming why: here the 60
    // s budget, because this wait never ends on its own.
    EXPECT_FALSE(io_.run([&] { WaitAviSaveStop(&env_, 2); }));
    EXPECT_EQ(io_.cutBy, "budget");
    const std::vector<long long> usr2 = io_.times(kUsr2);
    ASSERT_GE(usr2.size(), 4u);
    EXPECT_EQ(usr2[0], 0);
    EXPECT_EQ(usr2[1], 5000);
    EXPECT_EQ(usr2[2], 10000);
    // From 10.1 s on every 100 ms pass runs the script and, finding the
    // recorder alive, asks again and removes the file.
    const std::vector<long long> runs = io_.times(kScript);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), 10100);
    // Passes at 10100, 10200, ..., 60000 ms: (60000 - 10100) / 100 + 1 = 500 script runs.
    EXPECT_EQ(runs.size(), static_cast<size_t>((60000 - 10100) / 100 + 1));
    // Each run that reports the recorder alive removes the live file, so removals match runs one
    // for one.
    EXPECT_EQ(io_.count("sh rm /tmp/live_saved"), static_cast<int>(runs.size()));
    EXPECT_EQ(g_rec.s_Error, 0);
}

TEST_F(Procedures, ARecorderReportedDeadTwiceEndsTheWaitWithoutError) {
    io_.answerAfterMs = -1;
    // io_.script gives what each successive script run reports: "dead", "live", or "" for neither
    // file.
    io_.script = {"dead", "dead"};
    EXPECT_EQ(WaitAviSaveStop(&env_, 2), 0);
    EXPECT_EQ(io_.texts("sh"), (Texts{kScript, "sh rm /tmp/dead_saved", kScript, "sh rm /tmp/dead_saved"}));
    EXPECT_EQ(io_.now, 10100);
    EXPECT_EQ(g_rec.s_Error, 0);
    // Both dead-file removals leave the fake's file set empty.
    EXPECT_TRUE(io_.files.empty());
}

TEST_F(Procedures, ARecorderReportedDeadOnceThenNeitherFileIsAnError) {
    io_.answerAfterMs = -1;
    io_.script = {"dead", ""};
    // errorKind is cleared first, so a 2 afterwards can only come from this wait.
    env_.errorKind = 0;
    // Dead once and then neither file fails the wait: -1, s_Error set and error kind 2.
    EXPECT_EQ(WaitAviSaveStop(&env_, 2), -1);
    EXPECT_EQ(io_.texts("sh"), (Texts{kScript, "sh rm /tmp/dead_saved", kScript, "sh rm /tmp/live_saved"}));
    EXPECT_EQ(g_rec.s_Error, 1);
    EXPECT_EQ(env_.errorKind, 2);
}

TEST_F(Procedures, ARecorderThatNeitherFileReportsIsWaitedFor) {
    // The answer comes at 20 s, long after the script starts running, so the script runs on every
    // pass until then; "" neither ends the wait nor fails it.
    io_.answerAfterMs = 20000;
    io_.script = {""};
    EXPECT_EQ(WaitAviSaveStop(&env_, 3), 0);
    EXPECT_EQ(io_.now, 20000);
    EXPECT_EQ(io_.count(kScript), 100); // every pass from 10.1 s to the one that saw the answer
    EXPECT_EQ(g_rec.s_Error, 0);
}

// ---- the mended fault: every stop waits for its own answer ---------------------------

// The recorder answered an earlier stop (the clock correction's, say):
// g_avi_stop is set. A later stop still waits for the answer to its own
// request before the halt.
TEST_F(Procedures, AStopAfterAnAnsweredStopWaitsForItsOwnAnswer) {
    g_avi_stop = 1; // the earlier stop's answer
    io_.answerAfterMs = 3000;
    // Though g_avi_stop is already set, the wait does not return at once; it returns only with the
    // answer at 3 s.
    EXPECT_EQ(WaitAviSaveStop(&env_, 2), 0);
    EXPECT_EQ(io_.texts(), (Texts{kUsr2, "answer"}));
    EXPECT_EQ(io_.now, 3000);
}

TEST_F(Procedures, AModeChangeAfterAnAnsweredStopHaltsOnlyAfterTheAnswer) {
    g_avi_stop = 1;
    io_.answerAfterMs = 3000;
    EXPECT_FALSE(io_.run([&] { Go2Park(&env_); }));
    EXPECT_EQ(io_.cutBy, "halt");
    // find gives the position of the first step with that text, -1 when there is none.
    const int answer = io_.find("answer");
    ASSERT_GE(answer, 0);
    // The halt is recorded only after the answer, so a halt that did take effect cannot cut the
    // recorder off mid-save.
    EXPECT_LT(answer, io_.find("sh halt"));
}

TEST_F(Procedures, ASupplyLossAfterAnAnsweredStopUnmountsOnlyAfterTheAnswer) {
    g_avi_stop = 1;
    io_.answerAfterMs = 400;
    EXPECT_FALSE(io_.run([&] { DcLossShutdown(&env_); }));
    const int answer = io_.find("answer");
    ASSERT_GE(answer, 0);
    // The card is unmounted only after the recorder has answered its own request.
    EXPECT_LT(answer, io_.find("sh umount -f /mnt/mmc"));
}

TEST_F(Procedures, ALowPowerAfterAnAnsweredStopWaitsForItsOwnAnswer) {
    g_avi_stop = 1;
    io_.answerAfterMs = 100;
    // init_lowbattery_off routes DC_LowPower through the low-battery path; exactly one request and
    // one answer must follow.
    g_rec.init_lowbattery_off = 1;
    DC_LowPower(&env_);
    EXPECT_EQ(io_.count("answer"), 1);
    EXPECT_EQ(io_.count(kUsr2), 1);
}

// ---- supply loss -----------------------------------------------------------------------------

TEST_F(Procedures, SupplyLossStopsRecordingUnmountsAndHalts) {
    g_rec.g_post_proc = 1;
    EXPECT_FALSE(io_.run([&] { DcLossShutdown(&env_); }));
    // The procedure ends in PowerOfHalt, after the lamp line is driven low.
    EXPECT_EQ(io_.cutBy, "PowerOfHalt");
    EXPECT_EQ(io_.texts(), (Texts{"save",
                                  "SetPowerOffEvent(0)",
                                  "SysDrvAvPause(0)",
                                  kUsr2,
                                  "answer",
                                  "kill av_server.out 9",
                                  "kill tinyLauncher 9",
                                  "sh touch /mnt/mmc/sdchk",
                                  "sh umount -f /mnt/mmc",
                                  "prompt 8",
                                  "gpio 47 0",
                                  "PowerOfHalt(0)"}));
    // Save at 1 s and request at 1.8 s.
    EXPECT_EQ(io_.times("save")[0], 1000);
    EXPECT_EQ(io_.times(kUsr2)[0], 1800);
    EXPECT_EQ(g_rec.s_DcOff, 1);
    EXPECT_EQ(g_rec.dc_off_working, 1);
    // Mute ends cleared, so the shutdown prompt is heard.
    EXPECT_EQ(cfg_.mute, 0);
}

TEST_F(Procedures, DcOffWithoutAnAnswerAsksTenTimesThenUnmounts) {
    io_.answerAfterMs = -1;
    cfg_.mute = 1;
    DC_Off(&env_);
    EXPECT_EQ(io_.count(kUsr2), 11); // the request, then ten more 100 ms apart
    // Even with no answer at all, the unmount still comes at 1.8 s.
    EXPECT_EQ(io_.times("sh umount -f /mnt/mmc")[0], 1800);
    EXPECT_EQ(cfg_.mute, 0); // the shutdown prompt is heard
    EXPECT_EQ(io_.count("prompt 8"), 1);
}

TEST_F(Procedures, PowerDownHaltsTheMicomThenTheSystem) {
    // With neither the micom cutting power nor the halt working, power_down runs to its end.
    io_.micomCuts = false;
    io_.haltWorks = false;
    power_down();
    EXPECT_EQ(io_.texts(), (Texts{"gpio 47 0", "PowerOfHalt(0)", "sh halt"}));
    EXPECT_EQ(io_.times("sh halt")[0], 100);
    // The clock ends 100 s after the halt, which is at 100 ms.
    EXPECT_EQ(io_.now, 100100);
}

// ---- power-downs ------------------------------------------------------------------------------

struct LowPowerCase {
    const char* name;
    // Flags for who started the power-down, copied into g_rec before the call.
    int lowBattery, hot, keyPowerDown;
    Texts prompts;
};

// Lets gtest name the failing case in its messages.
void PrintTo(const LowPowerCase& c, std::ostream* os) { *os << c.name; }

class LowPower : public Procedures, public ::testing::WithParamInterface<LowPowerCase> {};

TEST_P(LowPower, PlaysThePromptsOfWhoStartedIt) {
    const LowPowerCase& c = GetParam();
    g_rec.init_lowbattery_off = c.lowBattery;
    g_rec.init_temp_off = c.hot;
    g_rec.s_KeyPowerDown = c.keyPowerDown;
    g_rec.g_post_proc = 2;
    DC_LowPower(&env_);
    EXPECT_EQ(io_.texts("prompt"), c.prompts);
    const Texts all = io_.texts();
    // Whoever started it, the first eight steps are the same; only the prompts differ.
    ASSERT_GE(all.size(), 8u);
    const Texts head(all.begin(), all.begin() + 8);
    EXPECT_EQ(head, (Texts{"SetPowerOffEvent(0)", "SysDrvAvPause(0)", "WatchDocReset(0)", "sh touch /mnt/mmc/sdchk",
                           "save", kUsr2, "answer", "sh sync"}));
    EXPECT_EQ(g_rec.axisPause, 1);
    EXPECT_EQ(g_rec.MsgPause, 1);
}

// The names also name the instantiated tests; the power key plays 18 then 8, a start by neither
// plays 18 alone, and low battery and heat play nothing.
INSTANTIATE_TEST_SUITE_P(Record, LowPower,
                         ::testing::Values(LowPowerCase{"lowBattery", 1, 0, 0, {}},
                                           LowPowerCase{"hot", 0, 1, 0, {}},
                                           LowPowerCase{"powerKey", 0, 0, 1, {"prompt 18", "prompt 8"}},
                                           LowPowerCase{"neither", 0, 0, 0, {"prompt 18"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Procedures, ForcedLowPowerIsSilent) {
    force_DC_LowPower(&env_);
    EXPECT_TRUE(io_.texts("prompt").empty());
    // Unlike the unforced path, there is no WatchDocReset and no save step, and no prompt at all.
    EXPECT_EQ(io_.texts(), (Texts{"SetPowerOffEvent(0)", "SysDrvAvPause(0)", "sh touch /mnt/mmc/sdchk", kUsr2, "answer", "sh sync"}));
}

TEST_F(Procedures, TheParkingLimitStopsRecordingThenAsksForTheTimerPowerOff) {
    EXPECT_FALSE(io_.run([&] { ACC_TimerOuttoblockDischarging(&env_); }));
    EXPECT_EQ(io_.texts(), (Texts{"transparency 255", "sh touch /mnt/mmc/sdchk", "SysDrvAvStop(1)", "WaitforAVCondition(0)",
                                  "sh sync", "PowerOffTimer(0)"}));
    // The timer power-off is requested at 4 s, after the sync.
    EXPECT_EQ(io_.times("PowerOffTimer(0)")[0], 4000);
}

TEST_F(Procedures, TheForcedParkingLimitWaitsOneSecondAroundTheTimerPowerOff) {
    io_.micomCuts = false;
    force_ACC_TimerOuttoblockDischarging(&env_);
    EXPECT_EQ(io_.times("PowerOffTimer(0)")[0], 1000);
    // One second before the timer power-off and one after it: the clock stops at 2 s because the
    // micom does not cut power.
    EXPECT_EQ(io_.now, 2000);
}

// ---- mode changes ------------------------------------------------------------------------------

TEST_F(Procedures, Go2ParkPausesPromptsWaitsForTheRecorderAndHalts) {
    cfg_.autoParking = 1;
    EXPECT_FALSE(io_.run([&] { Go2Park(&env_); }));
    EXPECT_EQ(io_.cutBy, "halt");
    // With autoParking on, prompt 44 plays between the pause and the request; the halt comes only
    // after the answer.
    EXPECT_EQ(io_.texts(), (Texts{"SysDrvAvPause(0)", "prompt 44", kUsr2, "answer", "WatchDocReset(0)", "sh halt"}));
    EXPECT_EQ(io_.times("SysDrvAvPause(0)")[0], 1000);
    EXPECT_EQ(g_rec.parking_mode, 1);
    EXPECT_EQ(env_.recMode.load().mode, REC_MODE_PARKING);
    // The mode record already says parking before the halt, with recording marked not ready.
    EXPECT_EQ(env_.recReady, 0);
    EXPECT_EQ(g_rec.uiDrawReflash, 1);
}

TEST_F(Procedures, Go2ParkWithoutAutoParkingAnnouncesThePowerOff) {
    cfg_.autoParking = 0;
    io_.supplyOn = 0; // no prompt without supply
    EXPECT_FALSE(io_.run([&] { Go2Park(&env_); }));
    // Without autoParking, SetPowerOffEvent takes the prompt's place.
    EXPECT_EQ(io_.texts(), (Texts{"SysDrvAvPause(0)", "SetPowerOffEvent(0)", kUsr2, "answer", "WatchDocReset(0)", "sh halt"}));
}

TEST_F(Procedures, Go2ParkAfterAHaltThatDidNotTakeEffectRecordsInParking) {
    cfg_.autoParking = 1;
    io_.haltWorks = false;
    // When the halt does not take effect, Go2Park returns 0 and starts recording in parking
    // itself, clearing both pauses.
    EXPECT_EQ(Go2Park(&env_), 0);
    const Texts t = io_.texts();
    const Texts tail(t.end() - 4, t.end());
    EXPECT_EQ(tail, (Texts{"SysDrvSetParkingEnter(0)", "SysDrvSetAvStart(0)", "SendAlarmSchedule(1)", "SendAlarmSchedule(2)"}));
    EXPECT_EQ(env_.recReady, 1);
    EXPECT_EQ(g_rec.axisPause, 0);
    EXPECT_EQ(g_rec.MsgPause, 0);
}

TEST_F(Procedures, Go2ParkAfterAHaltThatDidNotTakeEffectWithoutAutoParkingPowersDown) {
    cfg_.autoParking = 0;
    g_rec.g_post_proc = 1;
    io_.haltWorks = false;
    EXPECT_FALSE(io_.run([&] { Go2Park(&env_); }));
    // Without autoParking, a halt that does not take effect falls through to the low-battery
    // power-down.
    EXPECT_EQ(io_.cutBy, "PowerDownLowBattery");
    const Texts t = io_.texts();
    const Texts tail(t.end() - 3, t.end());
    EXPECT_EQ(tail, (Texts{"save", "prompt 18", "PowerDownLowBattery(0)"}));
}

TEST_F(Procedures, Go2ParkInParkingDoesNothing) {
    g_rec.parking_mode = 1;
    // Already in parking: returns 0 and records no step at all.
    EXPECT_EQ(Go2Park(&env_), 0);
    EXPECT_TRUE(io_.steps.empty());
}

TEST_F(Procedures, Go2ParkWithADeadRecorderShowsTheErrorAndHaltsAllTheSame) {
    io_.answerAfterMs = -1;
    io_.script = {"dead", ""};
    EXPECT_FALSE(io_.run([&] { Go2Park(&env_); }));
    EXPECT_EQ(io_.cutBy, "halt");
    // The dead recorder's error is raised, yet the halt follows all the same.
    EXPECT_EQ(g_rec.s_Error, 1);
    EXPECT_EQ(env_.errorKind, 2);
}

TEST_F(Procedures, Go2DriveDisarmsTheCutOffAndLeavesTheModeToTheRestart) {
    g_rec.parking_mode = 1;
    env_.recMode.update([](RecModeRecord& r) { r.mode = REC_MODE_PARKING; });
    EXPECT_FALSE(io_.run([&] { Go2Drive(&env_); }));
    EXPECT_EQ(io_.texts(), (Texts{"BatterySetCutOffVolte(0)", "SysDrvAvPause(0)", "prompt 30", kUsr2, "answer",
                                  "WatchDocReset(0)", "sh halt"}));
    // Pause at 3 s, after the cut-off is disarmed, then prompt 30 at 4 s.
    EXPECT_EQ(io_.times("SysDrvAvPause(0)")[0], 3000);
    EXPECT_EQ(io_.times("prompt 30")[0], 4000);
    EXPECT_EQ(g_rec.parking_mode, 0);
    // Go2Drive clears only parking_mode; the mode record still says parking.
    EXPECT_EQ(env_.recMode.load().mode, REC_MODE_PARKING);
}

TEST_F(Procedures, Go2DriveAfterAHaltThatDidNotTakeEffectRecordsInDriving) {
    g_rec.parking_mode = 1;
    io_.haltWorks = false;
    EXPECT_EQ(Go2Drive(&env_), 0);
    const Texts t = io_.texts();
    const Texts tail(t.end() - 4, t.end());
    EXPECT_EQ(tail, (Texts{"SysDrvSetDrivingEnter(0)", "SysDrvSetAvStart(0)", "SendAlarmSchedule(1)", "SendAlarmSchedule(2)"}));
    EXPECT_EQ(env_.recReady, 1);
    // Go2Drive started recording in driving, but the record still holds the fixture's driving
    // mode, since Go2Drive does not write it.
    EXPECT_EQ(env_.recMode.load().mode, REC_MODE_DRIVING); // unchanged by Go2Drive itself
}

TEST_F(Procedures, Go2DriveWhileDrivingDoesNothing) {
    EXPECT_EQ(Go2Drive(&env_), 0);
    // Already driving: returns 0 and does nothing.
    EXPECT_TRUE(io_.steps.empty());
}

} // namespace
