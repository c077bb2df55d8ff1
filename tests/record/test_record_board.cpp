// Record mode in whole controller runs on the board: the start of
// recording, the changes between driving and parking, the supply loss on
// the super-capacitor, the power key, and the parking supervisor's
// power-downs (time limit, low voltage, over-temperature), checked from
// the trace and from what the board leaves on the card.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tests/board/harness.h"
#include "tests/record/record_board.h"

namespace {

using vbtest::Board;
using vbtest::Entry;
using vbtest::Match;

constexpr double kSpeed = 10;

using recboard::index_of;
using recboard::keep;
using recboard::kNoGps;
using recboard::kWaitMs;
using recboard::lost_on_card;
using recboard::put;
using recboard::rec_files;
using recboard::RecFile;
using recboard::recording;
using recboard::start_recording;

const std::string kBootDriving = "0300000001000000000000000000000000000000";
const std::string kBootParking = "0200000001000000000000000000000000000000";

// ---- driving start ---------------------------------------------------------------------

TEST(RecordBoard, ADrivingStartSendsItsRecordsInOrderAndRecords) {
    Board b;
    ASSERT_EQ(b.start("", kSpeed, {"--for", "1h"}), 0);
    ASSERT_TRUE(recording(b, "1")) << b.output();
    ASSERT_TRUE(b.wait_for("alarm", {{"event", "5"}, {"argument", "1"}}, kWaitMs));
    // The entry's transparency fill may come after the alarm on a slow run.
    const long attr2 = index_of(b.entries(), "osdattr", {}, index_of(b.entries(), "osdattr", {}) + 1);
    ASSERT_GE(attr2, 0);
    EXPECT_TRUE(b.wait_for("osdattr", {}, kWaitMs, nullptr, static_cast<size_t>(attr2) + 1));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    const long prompt = index_of(all, "prompt", {{"n", "9"}});
    const long boot = index_of(all, "sys", {{"cmd", "275"}, {"data", kBootDriving}});
    const long config = index_of(all, "sys", {{"cmd", "301"}, {"len", "164"}});
    const long mode = index_of(all, "sys", {{"cmd", "283"}, {"len", "20"}, {"data", "01" + std::string(38, '0')}});
    const long info = index_of(all, "av", {{"cmd", "71"}, {"sender", "6"}});
    const long open = index_of(all, "recorder", {{"event", "open"}});
    ASSERT_GE(prompt, 0);
    ASSERT_GE(boot, 0);
    ASSERT_GE(config, 0);
    ASSERT_GE(mode, 0);
    ASSERT_GE(info, 0);
    EXPECT_LT(prompt, boot);
    EXPECT_LT(boot, config);
    EXPECT_LT(config, mode);
    EXPECT_LT(mode, info);
    EXPECT_LT(boot, open);
    // No auto-exposure target by default: nothing between.
    EXPECT_EQ(index_of(all, "sys", {{"cmd", "325"}}), -1);
    // The transparency plane: opaque when made, 34 at start-up and at the
    // entry of record mode.
    std::vector<std::string> attr;
    for (const Entry& e : b.entries("osdattr"))
        attr.push_back(e.get("value"));
    EXPECT_EQ(attr, (std::vector<std::string>{"255", "34", "34"}));
    EXPECT_FALSE(rec_files(b).empty());
}

// ---- the clock-setting file -----------------------------------------------------------------

// A date past January 2038 (beyond a 32-bit time_t) from the card's clock
// file: the system clock and the RTC take it and the unit goes on
// recording. tests/armel runs this with the programs built for the
// recorder's 32-bit ARM.
TEST(RecordBoard, AClockFileDatedAfter2038SetsTheClockAndTheRtc) {
    Board b;
    put(b.root() + "/sd/setting/settime.dat", "2040-02-29 12:34:56\n");
    ASSERT_TRUE(start_recording(b, "", "1", kSpeed, keep(b, {"--for", "1h"})));
    ASSERT_TRUE(b.wait_for("clock", {{"set", "2040-02-29T12:34:56"}}, kWaitMs)) << b.output();
    ASSERT_TRUE(b.wait_for("tool", {{"name", "hwclock"}}, kWaitMs));
    // The file goes right after the clock is set (nothing traces that).
    const std::string file = b.root() + "/sd/setting/settime.dat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (access(file.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(b.stop(), 0);
    std::vector<std::string> rtcs;
    for (const Entry& e : b.entries("clock"))
        if (!e.get("rtc").empty())
            rtcs.push_back(e.get("rtc"));
    ASSERT_EQ(rtcs.size(), 1u);
    EXPECT_EQ(rtcs[0].substr(0, 16), "2040-02-29T12:34") << rtcs[0]; // and the seconds it took
}

// ---- driving and parking ------------------------------------------------------------------

TEST(RecordBoard, IgnitionOffWhileDrivingRestartsInParking) {
    Board b;
    ASSERT_TRUE(start_recording(b, kNoGps, "1"));
    b.act("acc off");
    Entry boot2, parked;
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2)) << b.log("dvrctl");
    ASSERT_TRUE(recording(b, "2", &parked)) << b.log("dvrctl");
    // The parking cut-off is armed after the boot request, which the
    // recorder's start may outrun; every start-up first sends the default
    // thresholds, so wait for the parking values themselves.
    for (const auto& arm : {std::pair<const char*, const char*>{"7", "1210"}, {"8", "1270"}})
        ASSERT_TRUE(b.wait_for("micom", {{"req", arm.first}, {"val", arm.second}}, kWaitMs, nullptr, b.position(boot2)))
            << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    // Prompt 44, the pause, the recorder stopped (its file closed, then
    // its answer), the halt, whose SIGTERM has the controller unmount the
    // card and ask the MICOM for a reset.
    const long off = index_of(all, "action", {{"line", "acc off"}});
    const long p44 = index_of(all, "prompt", {{"n", "44"}}, off);
    const long pause = index_of(all, "sys", {{"cmd", "298"}}, off);
    const long close = index_of(all, "recorder", {{"event", "close"}, {"why", "stop"}, {"ok", "true"}}, off);
    const long answer = index_of(all, "recorder", {{"event", "answer"}}, off);
    const long halt = index_of(all, "shell", {{"cmd", "halt"}}, off);
    const long umount = index_of(all, "shell", {{"cmd", "umount -f /mnt/mmc"}}, halt);
    const long reset = index_of(all, "micom", {{"req", "11"}, {"val", "2"}}, halt);
    const std::vector<std::pair<const char*, long>> steps = {{"prompt 44", p44}, {"pause", pause},
                                                             {"recorder close", close}, {"recorder answer", answer},
                                                             {"halt", halt}, {"umount", umount}, {"reset", reset}};
    for (const auto& step : steps)
        ASSERT_GE(step.second, 0) << step.first << "\n" << b.log("dvrctl");
    EXPECT_LT(pause, p44);
    EXPECT_LT(p44, close);
    EXPECT_LT(close, answer);
    EXPECT_LT(answer, halt);
    EXPECT_LT(umount, reset);
    // Seven ignition-off passes of the main loop (500 ms each) before the
    // change begins, then 1 s before the pause.
    EXPECT_GE(all[static_cast<size_t>(pause)].t() - all[static_cast<size_t>(off)].t(), 4000);
    // The restart: prompt 31, parking boot record, the cut-off armed from
    // `battery12` (121: 12.1 V), recording in parking.
    const long b2 = index_of(all, "boot", {{"n", "2"}});
    const long p31 = index_of(all, "prompt", {{"n", "31"}}, b2);
    const long boot = index_of(all, "sys", {{"cmd", "275"}, {"data", kBootParking}}, b2);
    const long cutoff = index_of(all, "micom", {{"req", "7"}, {"val", "1210"}}, b2);
    const long restart = index_of(all, "micom", {{"req", "8"}, {"val", "1270"}}, b2);
    for (long i : {p31, boot, cutoff, restart})
        ASSERT_GE(i, 0);
    EXPECT_LT(p31, boot);
    EXPECT_LT(boot, cutoff);
    EXPECT_EQ(index_of(all, "alarm", {{"event", "5"}, {"argument", "1"}}, b2), -1) << "no driving schedule in parking";
    // The driving recording was finalised before the halt.
    const std::string parkedName = parked.get("file").substr(parked.get("file").rfind('/') + 1);
    for (const RecFile& f : rec_files(b)) {
        if (f.name != parkedName) {
            EXPECT_TRUE(f.closed) << f.name;
        }
    }
}

TEST(RecordBoard, IgnitionOnInParkingReturnsToDriving) {
    Board b;
    ASSERT_TRUE(start_recording(b, std::string(kNoGps) + "0 acc off\n", "2"));
    b.act("acc on");
    Entry boot2;
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2)) << b.log("dvrctl");
    ASSERT_TRUE(recording(b, "1")) << b.log("dvrctl");
    // The recorder's start may outrun the driving schedule, the last step.
    ASSERT_TRUE(b.wait_for("alarm", {{"event", "5"}, {"argument", "1"}}, kWaitMs, nullptr, b.position(boot2)))
        << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    const long on = index_of(all, "action", {{"line", "acc on"}});
    const long disarm = index_of(all, "micom", {{"req", "7"}, {"val", "0"}}, on);
    const long pause = index_of(all, "sys", {{"cmd", "298"}}, on);
    const long p30 = index_of(all, "prompt", {{"n", "30"}}, on);
    const long halt = index_of(all, "shell", {{"cmd", "halt"}}, on);
    for (long i : {disarm, pause, p30, halt})
        ASSERT_GE(i, 0);
    EXPECT_LT(disarm, pause);
    EXPECT_LT(pause, p30);
    EXPECT_LT(p30, halt);
    // Driving again after the restart: prompt 9, the driving boot record,
    // the driving schedule.
    const long b2 = index_of(all, "boot", {{"n", "2"}});
    EXPECT_GE(index_of(all, "prompt", {{"n", "9"}}, b2), 0);
    EXPECT_GE(index_of(all, "sys", {{"cmd", "275"}, {"data", kBootDriving}}, b2), 0);
    EXPECT_GE(index_of(all, "alarm", {{"event", "5"}, {"argument", "1"}}, b2), 0);
}

// ---- supply loss and power key -------------------------------------------------------------

TEST(RecordBoard, SupplyLossUnmountsTheCardBeforeTheCapacitorRunsOut) {
    Board b;
    ASSERT_TRUE(start_recording(b, kNoGps, "1"));
    b.act("dc off");
    Entry off, hold, umount, halt;
    ASSERT_TRUE(b.wait_for("action", {{"line", "dc off"}}, kWaitMs, &off));
    ASSERT_TRUE(b.wait_for("supercap", {{"event", "hold"}}, kWaitMs, &hold));
    ASSERT_TRUE(b.wait_for("tool", {{"name", "umount"}, {"code", "0"}}, kWaitMs, &umount)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {{"event", "halt"}}, kWaitMs, &halt)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    const long from = index_of(all, "action", {{"line", "dc off"}});
    const long event = index_of(all, "av", {{"cmd", "76"}}, from);
    const long pause = index_of(all, "sys", {{"cmd", "298"}}, from);
    const long close = index_of(all, "recorder", {{"event", "close"}, {"ok", "true"}}, from);
    const long unmount = index_of(all, "shell", {{"cmd", "umount -f /mnt/mmc"}}, from);
    const long p8 = index_of(all, "prompt", {{"n", "8"}}, from);
    const long micomHalt = index_of(all, "micom", {{"req", "11"}, {"val", "3"}}, from);
    for (long i : {event, pause, close, unmount, p8, micomHalt})
        ASSERT_GE(i, 0);
    EXPECT_LT(event, pause);
    EXPECT_LT(pause, close);
    EXPECT_LT(close, unmount);
    EXPECT_LT(unmount, p8);
    EXPECT_LT(p8, micomHalt);
    // The card is unmounted, and the unit halted, within the hold-up.
    const long holdMs = hold.num("ms");
    EXPECT_EQ(holdMs, 10000);
    EXPECT_LT(umount.t() - off.t(), holdMs) << "unmounted " << umount.t() - off.t() << " ms after the supply went";
    EXPECT_LT(halt.t() - off.t(), holdMs);
    EXPECT_EQ(index_of(all, "supercap", {{"event", "empty"}}), -1);
    const std::vector<RecFile> files = rec_files(b);
    ASSERT_FALSE(files.empty());
    for (const RecFile& f : files)
        EXPECT_TRUE(f.closed) << f.name << " was left unfinished";
    struct stat st;
    EXPECT_EQ(stat((b.root() + "/sd/sdchk").c_str(), &st), 0) << "the clean-shutdown marker";
}

TEST(RecordBoard, ACapacitorTooSmallCutsTheRecordingOff) {
    Board b;
    ASSERT_TRUE(start_recording(b, "0 supercap 1s\n", "1"));
    b.act("dc off");
    Entry empty, off;
    ASSERT_TRUE(b.wait_for("supercap", {{"event", "empty"}}, kWaitMs, &empty));
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off));
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(index_of(b.entries(), "shell", {{"cmd", "umount -f /mnt/mmc"}}), -1) << "no time to unmount";
    bool unfinished = false;
    for (const RecFile& f : rec_files(b))
        unfinished = unfinished || !f.closed;
    EXPECT_TRUE(unfinished) << "the file being written is cut off";
}

TEST(RecordBoard, TheSupplyBackAfterTheCapacitorRanOutStartsTheUnit) {
    Board b;
    ASSERT_EQ(b.start("0 supercap 2s\n5s dc off\n15s dc on\n", kSpeed, {"--for", "1h"}), 0);
    Entry off, boot2;
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off));
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2));
    EXPECT_EQ(b.stop(), 0);
    EXPECT_GE(off.t(), 7000);
    EXPECT_GE(boot2.t(), 15000);
}

TEST(RecordBoard, PowerKeyHeldPausesAtOneSecondAndShutsDownAtThree) {
    Board b;
    ASSERT_TRUE(start_recording(b, kNoGps, "1"));
    b.act("key POWER hold 1500ms");
    Entry press, event, umount;
    ASSERT_TRUE(b.wait_for("action", {{"line", "key POWER hold 1500ms"}}, kWaitMs, &press));
    ASSERT_TRUE(b.wait_for("av", {{"cmd", "76"}}, kWaitMs, &event)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "umount -f /mnt/mmc"}}, kWaitMs, &umount)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {{"event", "halt"}}, kWaitMs)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const long long slack = vbtest::load_slack_ms(kSpeed);
    EXPECT_GE(event.t() - press.t(), 1000);
    EXPECT_LE(event.t() - press.t(), 1000 + 1000 + slack); // the key wait is up to 1 s
    // The second expiry 2 s after the first, then 800 ms before the stop
    // (counted from the press: a first stage slowed by load comes later
    // than its expiry, the second expiry does not).
    EXPECT_GE(umount.t() - press.t(), 1000 + 2000 + 800);
    EXPECT_GE(index_of(b.entries(), "prompt", {{"n", "8"}}), 0);
    for (const RecFile& f : rec_files(b))
        EXPECT_TRUE(f.closed) << f.name;
}

TEST(RecordBoard, PowerKeyReleasedEarlyCancels) {
    Board b;
    ASSERT_TRUE(start_recording(b, "", "1"));
    const size_t before = b.entries().size();
    b.act("key POWER tap 600ms");
    ASSERT_TRUE(b.wait_for("action", {{"line", "key POWER tap 600ms"}}, kWaitMs));
    // Ten seconds of board time later (twenty passes of the main loop, two
    // watchdog strobes each) nothing was stopped.
    ASSERT_TRUE(b.wait_count("gpio", {{"line", "0"}}, b.entries("gpio").size() + 40, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    EXPECT_EQ(index_of(all, "av", {{"cmd", "76"}}, static_cast<long>(before)), -1);
    EXPECT_EQ(index_of(all, "sys", {{"cmd", "298"}}, static_cast<long>(before)), -1);
    EXPECT_EQ(index_of(all, "power", {}, static_cast<long>(before)), -1);
}

// ---- the mended fault: every stop waits for its own answer --------------------------------------

// The recorder answers a first stop; recording starts again; a second stop
// (as a mode change makes it before its halt) still waits for the
// recorder's answer to it before the card is unmounted, so the last file
// is finalised. The recorder takes 2 s to finalise a file here.
TEST(RecordBoard, AStopAfterAnAnsweredStopWaitsForItsOwnAnswer) {
    Board b;
    ASSERT_EQ(b.start("0 controller avistop_probe\n0 recorder finalise 2000\n", kSpeed, {"--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("probe", {{"step", "second_stop"}}, kWaitMs)) << b.output();
    ASSERT_TRUE(b.wait_for("tool", {{"name", "umount"}}, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    const long answered = index_of(all, "probe", {{"step", "answered"}, {"result", "1"}});
    ASSERT_GE(answered, 0) << "the first stop was answered";
    const long reopen = index_of(all, "recorder", {{"event", "open"}}, answered);
    const long usr2 = index_of(all, "signal", {{"to", "Kavri_avi_save"}, {"sig", "12"}}, reopen);
    const long close = index_of(all, "recorder", {{"event", "close"}, {"why", "stop"}}, usr2);
    const long answer = index_of(all, "recorder", {{"event", "answer"}}, close);
    const long umount = index_of(all, "shell", {{"cmd", "umount -f /mnt/mmc"}}, usr2);
    for (long i : {reopen, usr2, close, answer, umount})
        ASSERT_GE(i, 0);
    EXPECT_EQ(all[static_cast<size_t>(close)].get("ok"), "true");
    EXPECT_LT(answer, umount) << "the card was unmounted before the recorder answered";
    EXPECT_GE(all[static_cast<size_t>(umount)].t() - all[static_cast<size_t>(usr2)].t(), 2000);
    const std::vector<RecFile> files = rec_files(b);
    ASSERT_EQ(files.size(), 2u);
    for (const RecFile& f : files)
        EXPECT_TRUE(f.closed) << f.name;
}

// ---- the parking supervisor ----------------------------------------------------------------------

// A parking limit of one hour (time-off setting 1) at 100 times real time:
// the unit starts parked, records for an hour and asks for the timer
// power-off. Board supply 13.2 V reads 12.5 V after the calibration
// offset: above the 12.1 V cut-off and enough for the limit (more than
// 10 V). (It starts parked: at this speed the programs' own work during a
// start or a mode change takes tens of seconds of board time, and a loaded
// machine can stretch the controller's end past the halt's grace.)
TEST(RecordBoard, TheParkingLimitPowersTheUnitOffAfterAnHour) {
    Board b;
    put(b.root() + "/sd/setting/settimeoffvalue.dat", std::string(1, '\x01'));
    const auto real_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_recording(b, "0 acc off\n0 volt 13.2\n", "2", 100, keep(b, {"--for", "2h"})));
    Entry bootRecord, stop, timer, off;
    ASSERT_TRUE(b.wait_for("sys", {{"cmd", "275"}, {"data", kBootParking}}, kWaitMs, &bootRecord));
    ASSERT_TRUE(b.wait_for("sys", {{"cmd", "296"}}, 120000, &stop)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "7"}}, kWaitMs, &timer)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off));
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    EXPECT_EQ(b.stop(), 0);
    // More than an hour after the parking clock started (at the entry of
    // record mode, after the boot record), and not much more: the limit is
    // checked every 200 ms while the supply is above 10 V.
    EXPECT_GT(stop.t() - bootRecord.t(), 3600 * 1000);
    EXPECT_LT(stop.t() - bootRecord.t(), 3600 * 1000 + 60000 + vbtest::load_slack_ms(100));
    // Opaque overlay, the clean-shutdown marker, the stop, the wait for the
    // stopped state, then 4 s before the timer power-off.
    const std::vector<Entry> all = b.entries();
    const long open = index_of(all, "recorder", {{"event", "open"}, {"mode", "2"}});
    ASSERT_GE(open, 0);
    const long opaque = index_of(all, "osdattr", {{"value", "255"}}, open);
    const long marker = index_of(all, "shell", {{"cmd", "touch /mnt/mmc/sdchk"}}, open);
    const long avStop = index_of(all, "sys", {{"cmd", "296"}, {"data", "01000000"}}, open);
    ASSERT_GE(opaque, 0);
    ASSERT_GE(marker, 0);
    ASSERT_GE(avStop, 0);
    EXPECT_LT(opaque, marker);
    EXPECT_LT(marker, avStop);
    EXPECT_GE(index_of(all, "sys", {{"cmd", "300"}}, avStop), 0) << "the state is polled";
    EXPECT_GE(timer.t() - stop.t(), 4000);
    EXPECT_EQ(index_of(all, "boot", {{"n", "2"}}), -1);
    EXPECT_LT(real_s, 60.0) << "an hour of parking took " << real_s << " s";
    // The hour's recordings and the clean-shutdown marker reached the card
    // before the MICOM cut the power.
    EXPECT_EQ(lost_on_card(all), std::vector<std::string>{});
    struct stat st;
    EXPECT_EQ(stat((b.root() + "/sd/sdchk").c_str(), &st), 0) << "the clean-shutdown marker";
    RecordProperty("real_s_for_one_hour", std::to_string(real_s));
}

// 12.5 V on the board reads 11.8 V: at or below the 12.1 V cut-off (and
// above the MICOM's own cut-off of 12.1 V on its raw reading). Five
// minutes of low readings, then the silent power-down and the MICOM's
// low-battery power-off, repeated until the power is cut.
TEST(RecordBoard, LowVoltageInParkingPowersDownAfterFiveMinutes) {
    const double speed = 50;
    Board b;
    ASSERT_EQ(b.start("0 acc off\n0 volt 12.5\n", speed, {"--for", "1h"}), 0);
    Entry lowOff, off;
    ASSERT_TRUE(recording(b, "2")) << b.output();
    ASSERT_TRUE(b.wait_for("micom", {{"req", "11"}, {"val", "1"}}, kWaitMs, &lowOff)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    // The supervisor counts its five minutes from the opening of the record
    // gate, which comes after the server took the boot request (the server
    // answers the requests that follow it only after tracing it). The
    // recorder's own start may trail the gate by whatever a loaded machine
    // adds, so it is no bound.
    const long boot = index_of(all, "sys", {{"cmd", "275"}, {"data", kBootParking}});
    ASSERT_GE(boot, 0);
    EXPECT_GE(lowOff.t() - all[boot].t(), 5 * 60 * 1000 - vbtest::stamp_slack_ms(speed));
    const long from = index_of(all, "recorder", {{"event", "open"}, {"mode", "2"}});
    const long event = index_of(all, "av", {{"cmd", "76"}}, from);
    ASSERT_GE(event, 0);
    EXPECT_EQ(index_of(all, "prompt", {{"n", "18"}}, event), -1) << "the supervisor's power-down is silent";
    EXPECT_GE(index_of(all, "micom", {{"req", "8"}, {"val", "1460"}}, event), 0); // 10 x 121 + 70 + 180
    EXPECT_EQ(lost_on_card(all), std::vector<std::string>{});
    for (const RecFile& f : rec_files(b))
        EXPECT_TRUE(f.closed) << f.name;
}

TEST(RecordBoard, OverTemperatureInParkingLeavesItsMarkAndPowersDown) {
    Board b;
    ASSERT_TRUE(start_recording(b, "0 acc off\n0 volt 13.2\n", "2"));
    b.act("temp 98");
    Entry hot, off;
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "touch /mnt/mmc/setting/temp"}}, kWaitMs, &hot)) << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    const long from = index_of(all, "shell", {{"cmd", "touch /mnt/mmc/setting/temp"}});
    // The silent power-down, then PowerDownHighTemp: the MICOM's limit of
    // 70 C (842), at which the MICOM cuts the power of a unit at 98 C at
    // once, before or after the power command 5 that follows.
    const long event = index_of(all, "av", {{"cmd", "76"}}, from);
    const long limit = index_of(all, "micom", {{"req", "13"}, {"val", "842"}}, from);
    const long cut = index_of(all, "power", {{"event", "off"}}, from);
    ASSERT_GE(event, 0);
    ASSERT_GE(limit, 0);
    ASSERT_GE(cut, 0);
    EXPECT_LT(event, limit);
    EXPECT_LT(limit, cut);
    EXPECT_EQ(index_of(all, "prompt", {{"n", "18"}}, from), -1);
    struct stat st;
    EXPECT_EQ(stat((b.root() + "/sd/setting/temp").c_str(), &st), 0) << "the over-temperature marker";
    EXPECT_EQ(stat((b.root() + "/sd/sdchk").c_str(), &st), 0) << "the clean-shutdown marker";
    EXPECT_EQ(lost_on_card(all), std::vector<std::string>{});
}

} // namespace
