// The record-mode keys and the clock on the board: the microphone key and
// the AV server, the manual clip, the power-off by B held with its saving,
// prompts and MICOM command; the GPS clock correction from the board's
// receiver through gpsfeed and the system server, with the recording
// paused, stopped and restarted around it, and the host's clock untouched;
// the clock-setting file on the card.
//
// The GPS-clock runs use the controller `gpsclock_probe`: dvrctl, whole,
// plus a thread that traces every second whether the status thread's
// correction has run, the fix record's time and the unit's clock.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/harness.h"
#include "tests/record/record_board.h"

namespace {

using recboard::card_files;
using recboard::index_of;
using recboard::keep;
using recboard::kNoGps;
using recboard::kWaitMs;
using recboard::put;
using recboard::rec_files;
using recboard::recording;
using recboard::start_recording;
using vbtest::Board;
using vbtest::Entry;
using vbtest::Match;

constexpr double kSpeed = 10;

// The 64 payload bytes of the AV information: the sound switch, then zeros.
std::string av_info(int sound) { return (sound ? "0100" : "0000") + std::string(124, '0'); }

// Waits, with a real-time deadline, until `done` holds.
bool eventually(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Seconds of "2024-05-01T12:00:00" (the unit's local time, no zone).
long long iso_seconds(const std::string& text) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr)
        return -1;
    return static_cast<long long>(timegm(&tm));
}

// Index of the first entry of `kind` that has the field `key` at or after
// `from`, or -1.
long index_having(const std::vector<Entry>& all, const std::string& kind, const std::string& key, long from = 0) {
    for (long i = from < 0 ? static_cast<long>(all.size()) : from; i < static_cast<long>(all.size()); ++i)
        if (all[static_cast<size_t>(i)].kind() == kind && all[static_cast<size_t>(i)].has(key))
            return i;
    return -1;
}

int count_having(const std::vector<Entry>& all, const std::string& kind, const std::string& key) {
    int n = 0;
    for (const Entry& e : all)
        n += e.kind() == kind && e.has(key);
    return n;
}

int32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// ---- keys -------------------------------------------------------------------------

// C short: the AV server told at once; the status thread then announces
// "microphone off" (prompt 25) and writes the settings text for saving.
TEST(RecordKeysBoard, CShortTurnsTheMicrophoneOffForTheAvServer) {
    Board b;
    ASSERT_TRUE(start_recording(b, kNoGps, "1", kSpeed));
    const size_t before = b.entries().size();
    b.act("key C tap 400ms");
    Entry info, prompt;
    ASSERT_TRUE(b.wait_for("av", {{"cmd", "71"}, {"sender", "6"}, {"payload", av_info(0)}}, kWaitMs, &info, before))
        << b.log("dvrctl");
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "25"}}, kWaitMs, &prompt, before)) << b.log("dvrctl");
    const std::string saved = b.root() + "/tmp/setting.dat";
    EXPECT_TRUE(eventually([&] { return vbtest::read_text(saved).find("soundvalue : 0\n") != std::string::npos; },
                           kWaitMs))
        << vbtest::read_text(saved);
    EXPECT_EQ(b.stop(), 0);
    EXPECT_LT(info.t(), prompt.t());
    // The start of recording said "on"; the key said "off", once.
    const std::vector<Entry> all = b.entries();
    EXPECT_GE(index_of(all, "av", {{"cmd", "71"}, {"payload", av_info(1)}}), 0);
    int offs = 0;
    for (const Entry& e : b.entries("av"))
        offs += e.get("cmd") == "71" && e.get("payload") == av_info(0);
    EXPECT_EQ(offs, 1);
}

TEST(RecordKeysBoard, DShortSavesAManualClip) {
    Board b;
    ASSERT_TRUE(start_recording(b, "", "1", kSpeed));
    EXPECT_TRUE(card_files(b, "manual").empty());
    b.act("key D tap");
    ASSERT_TRUE(b.wait_for("alarm", {{"event", "8"}}, kWaitMs)) << b.log("dvrctl");
    EXPECT_TRUE(eventually([&] { return card_files(b, "manual").size() == 1; }, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<std::string> clips = card_files(b, "manual");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].compare(0, 4, "MAN_"), 0) << clips[0];
}

// The microphone switched off, the security lights switched on (C and D
// held together: the supervisor counts the change for saving), then B
// held 2 s: recording paused and the recorder's file finalised, the
// settings saved to NAND and card, prompts 18 then 8, the MICOM's
// power-key command, and the unit is off. The keys come from the
// scenario, timed in board time: the pair needs D within 1.5 s of C, but
// not in the same instant (the screen sees only the latest of two events
// that arrive together, as the unit's does). Recording started long
// before (checked below).
TEST(RecordKeysBoard, BHeldTwoSecondsSavesAndPowersTheUnitOff) {
    Board b;
    ASSERT_TRUE(start_recording(b,
                                std::string(kNoGps) +
                                "25s key C tap 400ms\n"
                                "30s key C hold 3s\n"
                                "30.3s key D hold 2s\n"
                                "40s key B hold 2s\n",
                                "1", kSpeed));
    Entry press, off;
    ASSERT_TRUE(b.wait_for("action", {{"line", "key B hold 2s"}}, kWaitMs, &press));
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off)) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);

    {
        const std::vector<Entry> all = b.entries();
        const long open = index_of(all, "recorder", {{"event", "open"}});
        const long tap = index_of(all, "action", {{"line", "key C tap 400ms"}});
        ASSERT_GE(open, 0);
        ASSERT_LT(open, tap) << "the unit recorded only after the keys: too slow a machine for this run";
        EXPECT_GE(index_of(all, "av", {{"cmd", "71"}, {"payload", av_info(0)}}, tap), 0);
    }
    const std::vector<Entry> all = b.entries();
    const long from = index_of(all, "action", {{"line", "key B hold 2s"}});
    const long event = index_of(all, "av", {{"cmd", "76"}}, from);
    const long pause = index_of(all, "sys", {{"cmd", "298"}}, from);
    const long marker = index_of(all, "shell", {{"cmd", "touch /mnt/mmc/sdchk"}}, from);
    const long close = index_of(all, "recorder", {{"event", "close"}, {"why", "stop"}, {"ok", "true"}}, from);
    const long p18 = index_of(all, "prompt", {{"n", "18"}}, from);
    const long p8 = index_of(all, "prompt", {{"n", "8"}}, p18);
    const long key = index_of(all, "micom", {{"req", "11"}, {"val", "6"}}, from);
    const long down = index_of(all, "power", {{"event", "off"}}, from);
    for (long i : {event, pause, marker, close, p18, p8, key, down})
        ASSERT_GE(i, 0);
    EXPECT_LT(event, pause);
    EXPECT_LT(pause, marker);
    EXPECT_LT(close, p18);
    EXPECT_LT(p18, p8);
    EXPECT_LT(p8, key);
    EXPECT_LT(key, down);
    // Reported at the first pass after 1.5 s held; then 1 s before the
    // power-off event.
    const long long held = all[static_cast<size_t>(event)].t() - press.t();
    EXPECT_GE(held, 1500 + 1000);
    EXPECT_LE(held, 2000 + 1000 + vbtest::load_slack_ms(kSpeed));
    // Requests 13 and 8 with 0 before the power command, as the power key's.
    EXPECT_GE(index_of(all, "micom", {{"req", "13"}, {"val", "0"}}, p8), 0);
    EXPECT_GE(index_of(all, "micom", {{"req", "8"}, {"val", "0"}}, p8), 0);
    // Saved: the microphone off in NAND and on the card.
    const std::string nand = vbtest::read_text(b.root() + "/nand/system/qm7/qm7.cfg");
    ASSERT_EQ(nand.size(), 164u);
    EXPECT_EQ(le32(nand, 40), 0) << "sound";
    EXPECT_NE(vbtest::read_text(b.root() + "/sd/setting/setting.dat").find("soundvalue : 0\n"), std::string::npos);
    for (const recboard::RecFile& f : rec_files(b))
        EXPECT_TRUE(f.closed) << f.name;
}

// ---- the GPS clock ------------------------------------------------------------------

// The host's clock against its monotonic clock: a correction that reached
// the host would move one and not the other.
struct HostClocks {
    long long real_ms, mono_ms;
};
HostClocks host_clocks() {
    struct timespec r, m;
    clock_gettime(CLOCK_REALTIME, &r);
    clock_gettime(CLOCK_MONOTONIC, &m);
    return {r.tv_sec * 1000LL + r.tv_nsec / 1000000, m.tv_sec * 1000LL + m.tv_nsec / 1000000};
}

const char* const kProbe = "0 controller gpsclock_probe\n";

// Waits until a `probe` entry satisfies `ok`, then for `more` entries
// after it; the index of that entry, or -1.
long probe_until(Board& b, const std::function<bool(const Entry&)>& ok, size_t more = 3) {
    long at = -1;
    if (!eventually(
            [&] {
                const std::vector<Entry> steps = b.entries("probe");
                for (size_t i = 0; i < steps.size(); ++i)
                    if (ok(steps[i])) {
                        at = static_cast<long>(i);
                        return true;
                    }
                return false;
            },
            kWaitMs))
        return -1;
    if (!b.wait_count("probe", {{"step", "gps"}}, static_cast<size_t>(at) + 1 + more, kWaitMs))
        return -1;
    return at;
}

bool done(const Entry& e) { return e.get("done") == "1"; }
// A probe that saw the fix record hold a time from `utc` on, in UTC (as
// fetched, not shifted).
std::function<bool(const Entry&)> fix_from(const std::string& utc) {
    const double from = static_cast<double>(iso_seconds(utc));
    return [from](const Entry& e) {
        const double fix = std::stod(e.get("fix"));
        return fix >= from && fix < from + 3600;
    };
}

// The unit's clock at 11:58:00 while the receiver says 03:00:00 UTC (12:00:00
// here); both run on from board time 0. The first valid fix sets the clock
// 2 min ahead with the recording paused, the RTC follows, the recorder
// ends its file, recording starts again (driving: schedule 1, then 2), and
// nothing else changes it afterwards, not even a receiver that jumps.
TEST(GpsClockBoard, AFixTwoMinutesAheadSetsBothClocksAroundAStoppedRecording) {
    const HostClocks hostBefore = host_clocks();
    Board b;
    ASSERT_EQ(b.start(std::string(kProbe) + "0 rtc 2024-05-01T11:58:00\n0 gps utc 2024-05-01T03:00:00\n", kSpeed,
                      {"--interactive", "--for", "1h"}),
              0);
    ASSERT_TRUE(eventually([&] { return index_having(b.entries(), "clock", "set") >= 0; }, kWaitMs))
        << b.log("dvrctl");
    // Recording again, the correction done; then the receiver jumps and
    // the status thread fetches its fixes for a few seconds more.
    const long setSeen = index_having(b.entries(), "clock", "set");
    ASSERT_TRUE(recording(b, "1", nullptr, static_cast<size_t>(setSeen) + 1)) << b.log("dvrctl");
    ASSERT_GE(probe_until(b, done), 0) << b.log("dvrctl");
    b.act("gps utc 2024-05-01T05:00:00");
    ASSERT_GE(probe_until(b, fix_from("2024-05-01T05:00:00")), 0) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const HostClocks hostAfter = host_clocks();

    const std::vector<Entry> all = b.entries();
    const long setAt = index_having(all, "clock", "set");
    const long rtcAt = index_having(all, "clock", "rtc", setAt);
    ASSERT_GE(setAt, 0);
    ASSERT_GE(rtcAt, 0);
    const Entry& set = all[static_cast<size_t>(setAt)];
    const Entry& rtc = all[static_cast<size_t>(rtcAt)];

    // GPS + 9 h of a fix the receiver sent shortly before.
    const long long unitNow = iso_seconds("2024-05-01T11:58:00") + set.t() / 1000;
    const long long value = iso_seconds(set.get("set"));
    EXPECT_LE(value, unitNow + 120 + 1) << set.line;
    EXPECT_GE(value, unitNow + 120 - 2 - vbtest::load_slack_ms(kSpeed) / 1000) << set.line;
    EXPECT_GE(iso_seconds(rtc.get("rtc")), value) << rtc.line;
    EXPECT_LE(iso_seconds(rtc.get("rtc")), value + 1) << rtc.line;

    // Pause; the clock; "hwclock -uw" (the RTC); 2 s; the recorder's stop
    // and answer; driving again with the schedule 1 and 2.
    const long open1 = index_of(all, "recorder", {{"event", "open"}});
    const long pause = index_of(all, "sys", {{"cmd", "298"}}, open1);
    const long hw = index_of(all, "shell", {{"cmd", "hwclock -uw"}}, setAt);
    const long usr2 = index_of(all, "signal", {{"to", "Kavri_avi_save"}, {"sig", "12"}}, rtcAt);
    const long close = index_of(all, "recorder", {{"event", "close"}, {"why", "stop"}, {"ok", "true"}}, usr2);
    const long answer = index_of(all, "recorder", {{"event", "answer"}}, close);
    const long drive = index_of(all, "sys", {{"cmd", "291"}}, answer);
    const long start = index_of(all, "sys", {{"cmd", "297"}}, drive);
    const long s1 = index_of(all, "alarm", {{"event", "5"}, {"argument", "1"}}, start);
    const long s2 = index_of(all, "alarm", {{"event", "5"}, {"argument", "2"}}, s1);
    const long open2 = index_of(all, "recorder", {{"event", "open"}}, start);
    for (long i : {open1, pause, hw, usr2, close, answer, drive, start, s1, s2, open2})
        ASSERT_GE(i, 0) << b.log("dvrctl");
    EXPECT_LT(pause, setAt);
    EXPECT_LT(hw, rtcAt);
    EXPECT_GE(all[static_cast<size_t>(usr2)].t() - all[static_cast<size_t>(rtcAt)].t(), 2000);
    // The new file is named by the corrected clock.
    const std::string file = all[static_cast<size_t>(open2)].get("file");
    EXPECT_NE(file.find("REC_20240501_1200"), std::string::npos) << file;

    // Once: one clock setting, one pause, whatever the receiver said later;
    // the later fixes keep their UTC (no shift any more).
    int pauses = 0;
    for (const Entry& e : all)
        pauses += e.kind() == "sys" && e.get("cmd") == "298";
    EXPECT_EQ(count_having(all, "clock", "set"), 1);
    EXPECT_EQ(count_having(all, "clock", "rtc"), 2) << "the scenario's and hwclock's";
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(done(b.entries("probe").back()));
    EXPECT_TRUE(fix_from("2024-05-01T05:00:00")(b.entries("probe").back())) << "the later fixes keep their UTC";

    // The host's clock moved with the host's monotonic clock only.
    const long long realMoved = hostAfter.real_ms - hostBefore.real_ms;
    const long long monoMoved = hostAfter.mono_ms - hostBefore.mono_ms;
    EXPECT_LT(std::llabs(realMoved - monoMoved), 2000) << "the host's clock was set";
}

// The unit's clock 4 s behind the receiver's time (a fix read a moment
// after it was sent only brings them closer): within the tolerance, the
// status thread's correction runs and leaves the clock; and no later fix,
// even one two hours off, changes it.
TEST(GpsClockBoard, AClockWithinFiveSecondsIsLeftAndNoLaterFixChangesIt) {
    Board b;
    ASSERT_EQ(b.start(std::string(kProbe) + "0 rtc 2024-05-01T11:59:56\n0 gps utc 2024-05-01T03:00:00\n", kSpeed,
                      {"--interactive", "--for", "1h"}),
              0);
    const long first = probe_until(b, done, 0);
    ASSERT_GE(first, 0) << b.log("dvrctl");
    b.act("gps utc 2024-05-01T01:00:00");
    ASSERT_GE(probe_until(b, fix_from("2024-05-01T01:00:00")), 0) << b.log("dvrctl");
    EXPECT_EQ(b.stop(), 0);
    const std::vector<Entry> all = b.entries();
    EXPECT_EQ(count_having(all, "clock", "set"), 0) << "the clock was set";
    EXPECT_EQ(count_having(all, "clock", "rtc"), 1) << "only the scenario's RTC";
    EXPECT_EQ(index_of(all, "sys", {{"cmd", "298"}}), -1) << "the recording was paused";
    EXPECT_EQ(index_of(all, "shell", {{"cmd", "hwclock -uw"}}), -1);
    // The unit's clock ran on from 11:59:56 with board time.
    const Entry seen = b.entries("probe").at(static_cast<size_t>(first));
    const long long expected = iso_seconds("2024-05-01T11:59:56") + seen.t() / 1000;
    EXPECT_LE(std::llabs(std::stoll(seen.get("clock")) - expected), 1) << seen.line;
}

// ---- the clock-setting file ------------------------------------------------------------

TEST(ClockFileBoard, AClockFileOnTheCardSetsTheClockAtStartAndGoes) {
    Board b;
    const std::string file = b.root() + "/sd/setting/settime.dat";
    put(file, "2011-03-05 07:09:02\n");
    ASSERT_EQ(b.start("", kSpeed, keep(b, {"--interactive", "--for", "1h"})), 0);
    Entry set;
    ASSERT_TRUE(b.wait_for("clock", {{"set", "2011-03-05T07:09:02"}}, kWaitMs, &set)) << b.log("dvrctl");
    ASSERT_TRUE(eventually([&] { return index_having(b.entries(), "clock", "rtc") >= 0; }, kWaitMs));
    const std::vector<Entry> all = b.entries();
    const long rtcAt = index_having(all, "clock", "rtc");
    EXPECT_GE(all[static_cast<size_t>(rtcAt)].t(), set.t());
    const long long rtc = iso_seconds(all[static_cast<size_t>(rtcAt)].get("rtc"));
    EXPECT_GE(rtc, iso_seconds("2011-03-05T07:09:02"));
    EXPECT_LE(rtc, iso_seconds("2011-03-05T07:09:03")); // written a moment later
    EXPECT_TRUE(eventually([&] { return access(file.c_str(), F_OK) != 0; }, kWaitMs)) << "the file stays";
    // Files written from then on carry the new time.
    ASSERT_TRUE(recording(b, "1"));
    const size_t after = b.entries().size();
    b.act("key D tap");
    ASSERT_TRUE(b.wait_for("alarm", {{"event", "8"}}, kWaitMs, nullptr, after));
    EXPECT_TRUE(eventually([&] { return card_files(b, "manual").size() == 1; }, kWaitMs));
    EXPECT_EQ(b.stop(), 0);
    const std::vector<std::string> clips = card_files(b, "manual");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].compare(0, 13, "MAN_20110305_"), 0) << clips[0];
}

} // namespace
