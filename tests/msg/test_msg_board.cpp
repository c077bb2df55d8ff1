// Scenario tests: the stand-ins of the outside processes on the board,
// answering the real drivers (through msgprobe, a client of its own) and
// the controller.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 60000; // real time: generous for loaded machines
constexpr double kSpeed = 10;

int count_files(const std::string& dir, const std::string& prefix)
{
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    while (struct dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0)
            n++;
    closedir(d);
    return n;
}

long probe_result(Board& b, const std::string& step)
{
    Entry e;
    if (!b.wait_for("probe", {{"step", step}}, kWaitMs, &e))
        return -1000;
    return e.num("result", -1000);
}

TEST(StandinsOnBoard, EveryOutsideProcessRunsUnderItsName)
{
    Board b;
    ASSERT_EQ(b.start("", kSpeed, {"--for", "1h"}), 0);
    for (const char* name : {"alarm_server", "av_server.out", "Kavri_avi_save", "tinyLauncher", "INIT", "dvrctl"})
        EXPECT_TRUE(b.wait_for("proc", {{"name", name}, {"event", "start"}}, kWaitMs)) << name;
    // The controller starts the system server, which announces itself.
    EXPECT_TRUE(b.wait_for("proc", {{"name", "system_server"}, {"event", "start"}}, kWaitMs)) << b.output();
    // The GPS program the controller starts publishes its state (client 7).
    Entry gps;
    EXPECT_TRUE(b.wait_for("sys", {{"cmd", "310"}, {"sender", "7"}, {"len", "4"}}, kWaitMs, &gps));
    EXPECT_EQ(gps.get("data").size(), 8u);
    b.stop();
    EXPECT_NE(vbtest::read_text(b.root() + "/tmp/system.pid"), "");
}

TEST(StandinsOnBoard, DriversTalkToTheStandins)
{
    Board b;
    // The probe starts once the controller records: the controller's own
    // start of recording does not meet the probe's stop and start.
    ASSERT_EQ(b.start("", kSpeed, {"--interactive", "--for", "150s"}), 0);
    ASSERT_TRUE(b.wait_for("recorder", {{"event", "open"}}, kWaitMs)) << b.output();
    ASSERT_EQ(b.act("exec /board/bin/msgprobe"), 0);
    EXPECT_EQ(probe_result(b, "ready"), 0);
    EXPECT_EQ(probe_result(b, "sys_init"), 0);
    // A Set shows with its number, sender, length and payload.
    EXPECT_EQ(probe_result(b, "set_config"), 164);
    std::string hex;
    for (int i = 0; i < 164; i++) {
        static const char d[] = "0123456789abcdef";
        hex += d[i >> 4];
        hex += d[i & 15];
    }
    EXPECT_TRUE(b.wait_for("sys", {{"cmd", "301"}, {"sender", "5"}, {"len", "164"}, {"data", hex}}, kWaitMs));
    EXPECT_GT(probe_result(b, "av_running"), 0);

    EXPECT_EQ(probe_result(b, "axis_trigger"), 0);
    EXPECT_TRUE(b.wait_for("alarm", {{"event", "7"}, {"argument", "0"}}, kWaitMs));
    EXPECT_EQ(probe_result(b, "rec_event"), 21); // recEvent 2, ledEvent 2

    EXPECT_EQ(probe_result(b, "power_off_event"), 0);
    Entry av;
    ASSERT_TRUE(b.wait_for("av", {{"cmd", "76"}, {"sender", "5"}}, kWaitMs, &av));
    EXPECT_EQ(av.get("payload"), std::string(128, '0'));

    EXPECT_GT(probe_result(b, "av_stopped"), 0);
    EXPECT_EQ(probe_result(b, "avstop_marker"), 1);
    EXPECT_GT(probe_result(b, "av_restarted"), 0);

    EXPECT_EQ(probe_result(b, "manual_trigger"), 0);
    EXPECT_TRUE(b.wait_for("alarm", {{"event", "8"}, {"argument", "0"}}, kWaitMs));

    EXPECT_EQ(probe_result(b, "recorder_signalled"), 0);
    EXPECT_TRUE(b.wait_for("signal", {{"to", "Kavri_avi_save"}, {"sig", "12"}}, kWaitMs));
    EXPECT_EQ(probe_result(b, "liveness"), 1);
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    // The recorder's answer reached the controller's handler.
    EXPECT_NE(b.log("dvrctl").find("SIG_AVI_STOP"), std::string::npos);

    // Recording files of a minute each while recording ran, and the clip.
    EXPECT_GE(count_files(b.root() + "/sd/rec", "REC_"), 2);
    EXPECT_EQ(count_files(b.root() + "/sd/event", "EVT_"), 1);
    EXPECT_EQ(count_files(b.root() + "/sd/manual", "MAN_"), 1);
}

TEST(StandinsOnBoard, DeadRecorderAndPlayerExitCode)
{
    Board b;
    ASSERT_EQ(b.start("1s recorder dead\n"
                      "1s player exit 66\n"
                      "8s exec /board/bin/msgprobe liveness\n"
                      "12s exec /board/bin/msgprobe player\n",
                      kSpeed, {"--for", "30s"}),
              0);
    EXPECT_EQ(probe_result(b, "liveness"), 0);
    EXPECT_EQ(probe_result(b, "player"), 66);
    EXPECT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
}

} // namespace
