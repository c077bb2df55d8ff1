// gpsfeed and gpslog on the virtual board, against the board's receiver and
// the system-server stand-in: configuration, the published state and fix,
// the silence rules, the exit path, and gpslog's card log.
#include <dirent.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gps/gps_port.h"
#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 60000; // real time: generous for loaded CI machines

std::string hex(const unsigned char* b, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

struct Fix {
    double time, lat, lon;
    int32_t speed;
    bool tail_zero; // bytes 52..79 are 0
};

Fix decodeFix(const std::string& data)
{
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        b.push_back((unsigned char)std::stoi(data.substr(i, 2), nullptr, 16));
    Fix f = {};
    if (b.size() != 80)
        return f;
    memcpy(&f.time, &b[0], 8);
    memcpy(&f.lat, &b[8], 8);
    memcpy(&f.lon, &b[16], 8);
    memcpy(&f.speed, &b[24], 4);
    f.tail_zero = true;
    for (size_t i = 52; i < 80; i++)
        f.tail_zero = f.tail_zero && b[i] == 0;
    return f;
}

// What gpsfeed told the server, in order: "S0", "S1", "S2" for states and
// "F" for a fix record.
std::vector<Entry> gpsPublications(Board& b)
{
    std::vector<Entry> out;
    for (const Entry& e : b.entries("sys"))
        if (e.get("sender") == "7")
            out.push_back(e);
    return out;
}

std::string label(const Entry& e)
{
    if (e.get("cmd") == "312")
        return "F";
    return "S" + std::string(1, e.get("data")[0] == '0' ? e.get("data")[1] : '?');
}

// Consecutive repeats dropped: the program resends a command until an
// acknowledgement comes.
std::vector<std::string> distinctFrames(Board& b, const std::string& event)
{
    std::vector<std::string> out;
    for (const Entry& e : b.entries("gps"))
        if (e.get("event") == event && (out.empty() || out.back() != e.get("frame")))
            out.push_back(e.get("frame"));
    return out;
}

double hostNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(GpsBoard, ControllerStartsGpsfeedWhichConfiguresPublishesAndExits)
{
    Board b;
    double started = hostNow();
    // Each step once the one before has shown in the trace.
    constexpr double kSpeed = 10;
    ASSERT_EQ(b.start("0s gps fix 35.0 129.0 50\n", kSpeed, {"--interactive", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "/opt/nvcx/gpsfeed &"}}, kWaitMs)) << b.output();
    const std::vector<vbtest::Match> fix = {{"sender", "7"}, {"cmd", "312"}};
    ASSERT_TRUE(b.wait_count("sys", fix, 5, kWaitMs)) << b.output();
    size_t done = b.entries().size();
    ASSERT_EQ(b.act("exec stty -a -F /dev/ttyS1 > /tmp/stty-running.txt"), 0);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, nullptr, done));
    ASSERT_EQ(b.act("gps off"), 0);
    Entry off, quit;
    ASSERT_TRUE(b.wait_for("action", {{"line", "gps off"}}, kWaitMs, &off));
    const std::vector<vbtest::Match> stateZero = {{"sender", "7"}, {"cmd", "310"}, {"data", "00000000"}};
    ASSERT_TRUE(b.wait_for("sys", stateZero, kWaitMs, nullptr, b.position(off))) << b.output();
    ASSERT_EQ(b.act("exec kill -INT $(pidof gpsfeed)"), 0);
    ASSERT_TRUE(b.wait_for("action", {{"line", "exec kill -INT $(pidof gpsfeed)"}}, kWaitMs, &quit));
    ASSERT_TRUE(b.wait_for("proc", {{"name", "gpsfeed"}, {"event", "exit"}}, kWaitMs)) << b.output();
    // The kill's own shell may end after gpsfeed: its exit must not be
    // taken for the next command's.
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, nullptr, b.position(quit)));
    done = b.entries().size();
    ASSERT_EQ(b.act("exec stty -a -F /dev/ttyS1 > /tmp/stty-after.txt"), 0);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, nullptr, done));
    b.stop();

    // The five commands, byte for byte, each acknowledged.
    const std::vector<std::string> want = {
        hex(gps_cmd_set_ana2, sizeof gps_cmd_set_ana2),
        hex(gps_cmd_static_hold, sizeof gps_cmd_static_hold),
        hex(gps_cmd_head_hold, sizeof gps_cmd_head_hold),
        hex(gps_cmd_set_sbas_disbale, sizeof gps_cmd_set_sbas_disbale),
        hex(gps_cmd_set_tricky, sizeof gps_cmd_set_tricky),
    };
    EXPECT_EQ(distinctFrames(b, "ack"), want);
    // Started in the background by the controller, it writes into the controller's log.
    EXPECT_NE(b.log("dvrctl").find("$$ GPS RESEVCE ACK (4)"), std::string::npos);

    // State 0 at start, 1 on data, then fixes with state 2; 0 a second
    // after the receiver went silent; 0 at exit.
    std::vector<Entry> pub = gpsPublications(b);
    std::string seq;
    for (const Entry& e : pub)
        seq += label(e) + " ";
    ASSERT_GE(pub.size(), 8u) << seq;
    EXPECT_EQ(seq.substr(0, 12), "S0 S1 F S2 F") << seq;
    size_t lastFix = 0;
    for (size_t i = 0; i < pub.size(); i++)
        if (label(pub[i]) == "F")
            lastFix = i;
    ASSERT_EQ(pub.size(), lastFix + 3) << seq; // then exactly: silence, exit
    EXPECT_EQ(label(pub[lastFix + 1]), "S0");
    EXPECT_EQ(label(pub[lastFix + 2]), "S0");
    long long silentFor = pub[lastFix + 1].t() - pub[lastFix].t();
    EXPECT_GE(silentFor, 1000 - vbtest::stamp_slack_ms(kSpeed)) << seq;
    EXPECT_LE(silentFor, 1000 + vbtest::load_slack_ms(kSpeed, 10)) << seq;
    EXPECT_GT(pub[lastFix + 1].t(), off.t());
    EXPECT_GT(pub[lastFix + 2].t(), quit.t());
    EXPECT_TRUE(b.wait_for("proc", {{"name", "gpsfeed"}, {"event", "exit"}, {"code", "0"}}, 1000));
    // Canonical lines while it runs; the receiver's raw line again after it.
    const std::string running = vbtest::read_text(b.root() + "/tmp/stty-running.txt");
    const std::string after = vbtest::read_text(b.root() + "/tmp/stty-after.txt");
    EXPECT_NE(running.find(" icanon"), std::string::npos) << running;
    EXPECT_NE(after.find("-icanon"), std::string::npos) << after;

    Fix f = decodeFix(pub[lastFix].get("data"));
    EXPECT_NEAR(f.lat, 35.0, 1e-9);
    EXPECT_NEAR(f.lon, 129.0, 1e-9);
    EXPECT_EQ(f.speed, 50);
    EXPECT_TRUE(f.tail_zero);
    // The receiver's UTC: the host's time at the start of the run plus board time.
    EXPECT_GT(f.time, started - 2);
    EXPECT_LT(f.time, started + pub[lastFix].t() / 1000.0 + 2);
    Fix first = decodeFix(pub[2].get("data"));
    // Fixes a second apart; the publications' stamps as late as a loaded
    // machine makes them.
    EXPECT_NEAR(f.time - first.time, (pub[lastFix].t() - pub[2].t()) / 1000.0,
                1.5 + vbtest::load_slack_ms(kSpeed) / 1000.0);
}

// A receiver that never acknowledges: the first unacknowledged command goes
// out after every line and nothing is published but the start state. With
// "/tmp/gps_reset" the cold start comes first.
TEST(GpsBoard, UnacknowledgedConfigurationAfterColdStart)
{
    Board b;
    // The reset marker is made before the program starts, in one run.
    ASSERT_EQ(b.start("0s gps noack\n"
                      "500ms exec /opt/nvcx/system_server\n"
                      "1500ms exec touch /tmp/gps_reset && exec /opt/nvcx/gpsfeed\n",
                      10, {"--no-controller", "--interactive", "--for", "1h"}),
              0);
    ASSERT_TRUE(b.wait_count("gps", {}, 6, kWaitMs)) << b.output();
    ASSERT_EQ(b.act("end"), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> frames = b.entries("gps");
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(frames[0].get("frame"), hex(gps_cmd_cold_start, sizeof gps_cmd_cold_start));
    EXPECT_EQ(frames[1].get("frame"), hex(gps_cmd_set_ana2, sizeof gps_cmd_set_ana2));
    for (size_t i = 2; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].get("event"), "noack");
        EXPECT_EQ(frames[i].get("frame"), hex(gps_cmd_static_hold, sizeof gps_cmd_static_hold));
    }
    std::vector<Entry> pub = gpsPublications(b);
    ASSERT_EQ(pub.size(), 1u);
    EXPECT_EQ(pub[0].get("data"), "00000000");
}

// The system server keeps gpsfeed waiting for a minute before its first
// answer; the receiver talks all the while. The lines it sent meanwhile
// must not each send the configuration again: every command goes out about
// once, as without the stall. Held, so that a loaded machine does not let
// an acknowledgement's one-second wait run out before the answer is read.
TEST(GpsBoard, ConfigurationIsSentOnceAfterALongServerStall)
{
    Board b;
    ASSERT_EQ(b.start("0s server delay 60000\n"
                      "500ms exec /opt/nvcx/system_server\n"
                      "1500ms exec /opt/nvcx/gpsfeed\n"
                      "75s end\n",
                      10, {"--no-controller", "--hold"}),
              0);
    ASSERT_EQ(b.wait_exit(kWaitMs * 2), 0) << b.output();
    std::vector<Entry> frames = b.entries("gps");
    std::vector<std::string> acked = distinctFrames(b, "ack");
    ASSERT_EQ(acked.size(), 5u) << b.output(); // all five configured
    for (const std::string& frame : acked) {
        size_t sent = 0;
        for (const Entry& e : frames)
            sent += e.get("frame") == frame;
        EXPECT_LE(sent, 3u) << frame;
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.front().t(), 59000); // nothing before the server answered
}

// gpslog after a cold start request: the cold start at once, then one
// configuration command with the first line the receiver sends, and no
// acknowledgement handshake.
TEST(GpsBoard, GpslogConfiguresOnceAfterColdStart)
{
    Board b;
    // The reset marker is made before the program starts, in one run; the
    // run ends a few seconds of fixes after the program published one.
    ASSERT_EQ(b.start("0s gps noack\n"
                      "500ms exec /opt/nvcx/system_server\n"
                      "1500ms exec touch /tmp/gps_reset && exec /opt/nvcx/gpslog\n",
                      10, {"--no-controller", "--interactive", "--for", "1h"}),
              0);
    ASSERT_TRUE(b.wait_count("sys", {{"sender", "7"}, {"cmd", "312"}}, 3, kWaitMs)) << b.output();
    ASSERT_EQ(b.act("end"), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    std::vector<Entry> frames = b.entries("gps");
    ASSERT_EQ(frames.size(), 2u) << b.output();
    EXPECT_EQ(frames[0].get("frame"), hex(gps_cmd_cold_start, sizeof gps_cmd_cold_start));
    EXPECT_EQ(frames[1].get("frame"), hex(gps_cmd_set_ana, sizeof gps_cmd_set_ana));
    // Publishing does not wait for any acknowledgement.
    std::vector<Entry> pub = gpsPublications(b);
    EXPECT_TRUE(std::any_of(pub.begin(), pub.end(), [](const Entry& e) { return label(e) == "F"; }));
}

// Silent for long after a fix: state 0 after the first second, then again
// only after 61 more silent seconds.
TEST(GpsBoard, SilenceRepublishesEverySixtyOneSeconds)
{
    Board b;
    constexpr double kSpeed = 20;
    ASSERT_EQ(b.start("500ms exec /opt/nvcx/system_server\n"
                      "1s exec /opt/nvcx/gpsfeed\n",
                      kSpeed, {"--no-controller", "--interactive", "--for", "1h"}),
              0);
    // The receiver goes silent once the program has published a fix.
    ASSERT_TRUE(b.wait_for("sys", {{"sender", "7"}, {"cmd", "312"}}, kWaitMs)) << b.output();
    ASSERT_EQ(b.act("gps off"), 0);
    Entry off;
    ASSERT_TRUE(b.wait_for("action", {{"line", "gps off"}}, kWaitMs, &off)) << b.output();
    // State 0 a second into the silence and 61 s after that.
    const std::vector<vbtest::Match> stateZero = {{"sender", "7"}, {"cmd", "310"}, {"data", "00000000"}};
    ASSERT_TRUE(b.wait_count("sys", stateZero, 2, kWaitMs * 2, b.position(off))) << b.output();
    ASSERT_EQ(b.act("end"), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    // What came after the last fix and its state 2 (a loaded machine may
    // stamp them after the receiver went silent).
    std::vector<Entry> silent;
    std::string seq;
    for (const Entry& e : gpsPublications(b)) {
        seq += label(e) + "@" + std::to_string(e.t()) + " ";
        if (label(e) == "F")
            silent.clear();
        else if (label(e) != "S2")
            silent.push_back(e);
    }
    ASSERT_EQ(silent.size(), 2u) << seq;
    EXPECT_EQ(silent[0].get("data"), "00000000");
    EXPECT_EQ(silent[1].get("data"), "00000000");
    // Within a second of silence (the last sentence came up to a second
    // before the receiver went off), then 61 s later; a loaded machine may
    // stamp the first late and stretch the wait.
    EXPECT_LT(silent[0].t(), off.t() + 1000 + vbtest::load_slack_ms(kSpeed, 10)) << seq;
    long long gap = silent[1].t() - silent[0].t();
    EXPECT_GE(gap, 61000 - vbtest::stamp_slack_ms(kSpeed)) << seq;
    EXPECT_LE(gap, 61000 + vbtest::load_slack_ms(kSpeed, 61)) << seq;
}

#ifndef DVR_NMEA_DIR
#define DVR_NMEA_DIR ""
#endif

std::vector<std::string> gpsLogs(const std::string& sd)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(sd.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("gps_log_", 0) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int countLines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// With the GPS-log marker the controller starts gpslog. Every line the
// receiver sends reaches the card: 201 lines at the first copy, the rest at
// exit. A second run logs into a file of its own.
TEST(GpsBoard, GpslogCopiesEveryLineToTheCard)
{
    const std::string capture = std::string(DVR_NMEA_DIR) + "/telit-pls83-w.nmea";
    const std::string text = vbtest::read_text(capture);
    if (text.empty())
        GTEST_SKIP() << "no NMEA capture at " << capture << " (the shared data folder beside the repository)";
    ASSERT_EQ(countLines(text), 225);
    std::string first201;
    for (size_t at = 0, lines = 0; lines < 201; lines++) {
        size_t nl = text.find('\n', at);
        first201 = text.substr(0, nl + 1);
        at = nl + 1;
    }

    Board b;
    ASSERT_EQ(b.start("500ms end\n", 10, {"--no-controller"}), 0); // a board root with its card
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    const std::string sd = b.root() + "/sd";
    std::filesystem::create_directories(sd + "/setting");
    FILE* marker = fopen((sd + "/setting/setgpslog.dat").c_str(), "w");
    ASSERT_NE(marker, nullptr);
    fclose(marker);

    ASSERT_EQ(b.start("0s gps off\n"
                      "40s gps file " + capture + "\n"
                      "65s exec cp /mnt/mmc/gps_log_*.txt /mnt/mmc/first-copy.txt\n"
                      "68s exec kill -INT $(pidof gpslog)\n"
                      "70s exec sync\n" // gpslog does not flush its log: a cut may lose it
                      "72s power off\n"
                      "74s power on\n"
                      "74s gps fix\n"
                      "110s exec kill -INT $(pidof gpslog)\n"
                      "114s end\n",
                      10, {"--keep"}),
              0);
    Entry started;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "gpslog"}, {"event", "start"}}, kWaitMs, &started)) << b.output();
    EXPECT_LT(started.t(), 40000) << "gpslog must run before the replay starts";
    ASSERT_TRUE(b.wait_for("gps", {{"event", "file-end"}}, kWaitMs));
    ASSERT_EQ(b.wait_exit(kWaitMs * 2), 0) << b.output();

    // Without "/tmp/gps_reset" nothing is sent to the receiver.
    for (const Entry& e : b.entries("gps"))
        EXPECT_EQ(e.get("event"), "file-end") << e.line;
    std::vector<std::string> logs = gpsLogs(sd);
    ASSERT_EQ(logs.size(), 2u);
    // The names carry the unit's clock, which the second start's GPS fix may
    // set back or forward: which log is the replay's is told by its content.
    const bool replayFirst = vbtest::read_text(sd + "/" + logs[0]) == text;
    const std::string replay = logs[replayFirst ? 0 : 1], after = logs[replayFirst ? 1 : 0];
    EXPECT_EQ(replay.size(), strlen("gps_log_20261215_023241.txt")) << replay;
    EXPECT_EQ(vbtest::read_text(sd + "/" + replay), text);
    EXPECT_NE(vbtest::read_text(sd + "/" + after), "");
    // Before exit the card held the first copy: 201 lines.
    EXPECT_EQ(vbtest::read_text(sd + "/first-copy.txt"), first201);
}

} // namespace
