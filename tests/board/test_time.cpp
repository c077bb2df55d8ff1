// Board time that holds: a held run (--hold) is the same at speed 5, at
// speed 200 and as fast as possible (--speed max). "The same run": the same
// significant trace entries (the watchdog's strobe and the MICOM keep-alive
// aside), as many of each, each at its board time within a tolerance; the
// ones that come once a second or more often by count.
#include <ctype.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 300000; // real time: a loaded machine runs speed 5 slowly

// Start-up, a GPS fix, a key, an ignition change and a snapshot. Each
// action comes when the unit is at rest: the ignition off parks it (a
// restart, some 20 s), the ignition on drives again (another restart).
const char* const kReference =
    "0      gps fix 37.5665 126.9780\n"
    "20s    key A tap\n"
    "30s    acc off\n"
    "60s    acc on\n"
    "90s    snapshot ref\n"
    "100s   end\n";
constexpr long long kCompareUntilMs = 98000; // the last second may be cut by the end
constexpr long long kToleranceMs = 500; // reactions take the host's real time, which load stretches
// A start-up is some 0.5 to 1 s of the unit's own work one program after
// another, which takes its real time at every speed: a loaded host
// stretches it two or three times, and everything it starts moves with it;
// so does an ignition change's power sequence. Entries up to kStartUpMs
// after a boot or an ignition change (record mode's start, with its
// announcements, lasts some 10 s) get that much more (a board that lost
// its timing shows start-ups tens of seconds long, or flapping counts).
constexpr long long kStartUpMs = 15000;
constexpr long long kStartUpStretchMs = 1000;

// What identifies an entry across runs: its kind and the fields that do
// not depend on the host (process ids, the fix's time, clock readings).
// "" for the entries left out.
std::string signature(const Entry& e) {
    const std::string k = e.kind();
    if (k == "gpio")
        return e.get("line") == "0" ? "" : "gpio " + e.get("line") + "=" + e.get("value");
    if (k == "micom")
        return e.get("req") == "10" ? "" : "micom " + e.get("req") + " " + e.get("val");
    if (k == "sys")
        return "sys " + e.get("cmd") + " " + e.get("len");
    if (k == "proc")
        return "proc " + e.get("name") + " " + e.get("event") + " " + e.get("code");
    if (k == "clock")
        return e.has("set") ? "clock set" : "clock rtc";
    if (k == "gps")
        return "gps " + e.get("event") + " " + e.get("class") + " " + e.get("id");
    if (k == "osd" || k == "end")
        return k;
    if (k == "shell")
        return "shell " + e.get("cmd");
    if (k == "tool")
        return "tool " + e.get("argv") + " " + e.get("code");
    if (k == "action")
        return "action " + e.get("line");
    if (k == "boot" || k == "power")
        return k + " " + e.get("n") + e.get("event");
    std::string rest = e.line.substr(e.line.find(",\"kind\""));
    // Recordings are named after the board's wall clock, which starts at
    // the host's time: the name's date and time differ from run to run.
    for (size_t at = rest.find("REC_"); at != std::string::npos; at = rest.find("REC_", at + 4))
        for (size_t i = at + 4; i < rest.size() && (isdigit(static_cast<unsigned char>(rest[i])) || rest[i] == '_'); ++i)
            rest[i] = 'N';
    return k + " " + rest;
}

struct Trace {
    std::map<std::string, std::vector<long long>> at; // by signature
    std::vector<long long> boots;
    std::vector<long long> starts; // boots and ignition changes
};

// A lamp's line is written again and again with the value it has (the
// lamp thread's passes): only a change is significant.
Trace significant(Board& b) {
    Trace run;
    std::map<std::string, std::string> lamp;
    for (const Entry& e : b.entries()) {
        if (e.kind() == "boot") {
            run.boots.push_back(e.t());
            lamp.clear(); // a new start writes every lamp anew
        }
        if (e.kind() == "boot" || (e.kind() == "action" && e.get("line").compare(0, 4, "acc ") == 0))
            run.starts.push_back(e.t());
        if (e.kind() == "gpio") {
            std::string& last = lamp[e.get("line")];
            if (last == e.get("value"))
                continue;
            last = e.get("value");
        }
        std::string s = signature(e);
        if (!s.empty() && e.t() <= kCompareUntilMs)
            run.at[s].push_back(e.t());
    }
    return run;
}

bool in_start_up(const Trace& run, long long t) {
    for (long long start : run.starts)
        if (t >= start && t <= start + kStartUpMs)
            return true;
    return false;
}

// Entries that come every two seconds or more often while they come (the
// unit's polls, blinking lamps, the GPS publications): each start-up's
// stretch shifts their phase and lengthens a blinking, so they are
// compared by count, within what the stretches of all start-ups add up to
// at their pace, and by their first time. Their pace: the gap that a
// quarter of their gaps are shorter than (a lamp blinks in bursts), or 0
// when they are not periodic.
long long pace_ms(const std::vector<long long>& t) {
    if (t.size() < 4)
        return 0;
    std::vector<long long> gaps;
    for (size_t i = 1; i < t.size(); ++i)
        gaps.push_back(t[i] - t[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 4, gaps.end());
    const long long gap = gaps[gaps.size() / 4];
    return gap <= 2000 ? std::max(1LL, gap) : 0;
}

// What differs between two runs, "" when they are the same run.
std::string differences(const Trace& a, const Trace& b) {
    std::string out;
    std::map<std::string, int> all;
    for (auto& e : a.at)
        all[e.first] = 1;
    for (auto& e : b.at)
        all[e.first] = 1;
    const long long stretches = static_cast<long long>(std::max(a.starts.size(), b.starts.size())) * kStartUpStretchMs;
    for (auto& k : all) {
        static const std::vector<long long> none;
        const std::vector<long long>& ta = a.at.count(k.first) ? a.at.at(k.first) : none;
        const std::vector<long long>& tb = b.at.count(k.first) ? b.at.at(k.first) : none;
        // The receiver's seconds quantise the GPS state and fixes: a
        // start-up a little longer (the host's load) moves them by a whole
        // second.
        const bool per_second = k.first.compare(0, 8, "sys 310 ") == 0 || k.first.compare(0, 8, "sys 312 ") == 0;
        const long long tolerance = per_second ? 1000 + kToleranceMs : kToleranceMs;
        auto close = [&](long long x, long long y) {
            const bool start_up = in_start_up(a, x) || in_start_up(b, y);
            return std::abs(x - y) <= tolerance + (start_up ? kStartUpStretchMs : 0);
        };
        const long long pace = std::max(pace_ms(ta), pace_ms(tb));
        if (per_second || pace > 0) {
            const long long slack = 1 + (stretches + tolerance) / std::max(pace, 1000LL * per_second);
            const long long diff = std::abs(static_cast<long long>(ta.size()) - static_cast<long long>(tb.size()));
            if (diff > slack)
                out += k.first + ": " + std::to_string(ta.size()) + " against " + std::to_string(tb.size()) +
                       " (periodic, " + std::to_string(slack) + " allowed)\n";
            else if (ta.empty() != tb.empty() || (!ta.empty() && !close(ta[0], tb[0])))
                out += k.first + ": first at " + std::to_string(ta.empty() ? -1 : ta[0]) + " against " +
                       std::to_string(tb.empty() ? -1 : tb[0]) + "\n";
            continue;
        }
        if (ta.size() != tb.size()) {
            out += k.first + ": " + std::to_string(ta.size()) + " against " + std::to_string(tb.size()) + "\n";
            continue;
        }
        // A configuration command is answered with the next NMEA second's
        // lines, so its acknowledgement's time moves by whole seconds with
        // the command's: acknowledgements count, their times do not.
        if (k.first.compare(0, 8, "gps ack ") == 0)
            continue;
        for (size_t i = 0; i < ta.size(); ++i)
            if (!close(ta[i], tb[i])) {
                out += k.first + ": at " + std::to_string(ta[i]) + " against " + std::to_string(tb[i]) + "\n";
                break;
            }
    }
    return out;
}

// Held board time (--hold, and --speed max) runs the unit's own work at
// real speed: the runs compared are held.
Trace reference_run(const std::string& speed) {
    Board b;
    std::vector<std::string> args = {"--hold"};
    double number = 1;
    if (speed == "max")
        args = {"--speed", "max"}; // the later --speed wins
    else
        number = atof(speed.c_str());
    EXPECT_EQ(b.start(kReference, number, args), 0);
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << speed << b.output();
    EXPECT_TRUE(b.entries("error").empty()) << speed << b.entries("error")[0].line;
    EXPECT_FALSE(b.entries("osd").empty()) << speed;
    return significant(b);
}

TEST(BoardTime, TheHeldReferenceRunIsTheSameAtSpeed5At200AndAsFastAsPossible) {
    Trace slow = reference_run("5");
    ASSERT_FALSE(slow.at.empty());
    // The run has what it is for: a fix published, the key, the ignition.
    EXPECT_GE(slow.at["sys 312 80"].size(), 40u);
    EXPECT_EQ(slow.at["action key A tap"].size(), 1u);
    EXPECT_EQ(slow.at["action acc off"].size(), 1u);
    EXPECT_EQ(slow.at["action acc on"].size(), 1u);
    EXPECT_EQ(slow.boots.size(), 3u); // parked, driving again
    EXPECT_EQ(differences(slow, reference_run("200")), "") << "speed 200";
    EXPECT_EQ(differences(slow, reference_run("max")), "") << "--speed max";
}

// A wait that only the host's clock ends (a shell's `sleep`, which does
// not wait through the platform layer) keeps board time at real speed,
// also with --speed max: board time never jumps past it.
TEST(BoardTime, AWaitOnTheHostsClockRunsAtRealSpeed) {
    Board b;
    ASSERT_EQ(b.start("1s exec sleep 1\n5m end\n", 1, {"--speed", "max", "--no-controller"}), 0);
    Entry act, done;
    ASSERT_TRUE(b.wait_for("action", {{"line", "exec sleep 1"}}, kWaitMs, &act));
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, &done));
    // The board sees the wait a moment after it began (board time stands
    // while the shell starts `sleep`): a little less than the second.
    EXPECT_GE(done.t() - act.t(), 900);
    EXPECT_LT(done.t() - act.t(), 20000); // it did not wait for the end of the run either
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    EXPECT_EQ(b.entries().back().t(), 5 * 60 * 1000);
}

// Two minutes of a recorder at rest as fast as possible: every second of
// GPS is there, the watchdog never expires. (Record mode's polls keep a
// board process busy most of the time, and board time runs at real speed
// while one is: longer runs take minutes of real time on a loaded host.)
TEST(BoardTime, MaxSpeedKeepsTheUnitsTimingOverMinutes) {
    Board b;
    ASSERT_EQ(b.start("0 gps fix\n2m end\n", 1, {"--speed", "max"}), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    EXPECT_TRUE(b.entries("power").empty()) << b.entries("power")[0].line;
    EXPECT_EQ(b.entries("boot").size(), 1u);
    std::vector<long long> fixes;
    for (const Entry& e : b.entries("sys"))
        if (e.get("cmd") == "312")
            fixes.push_back(e.t());
    ASSERT_GE(fixes.size(), 2u);
    // One a second once the receiver has a fix, to the end.
    EXPECT_LE(fixes.front(), 10000);
    EXPECT_GE(fixes.back(), 119000);
    const long long seconds = (fixes.back() - fixes.front()) / 1000 + 1;
    EXPECT_GE(static_cast<long long>(fixes.size()), seconds - 1);
    EXPECT_LE(static_cast<long long>(fixes.size()), seconds + 1);
    EXPECT_TRUE(b.entries("error").empty()) << b.entries("error")[0].line;
}

} // namespace
