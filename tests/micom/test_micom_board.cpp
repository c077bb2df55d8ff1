// The MICOM on the virtual board: firmware upgrade through the boot
// loader, the watchdog, the supply cut-off and the power-downs with their
// restarts, and the measurement files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/board/harness.h"

using vbtest::Board;
using vbtest::Entry;

namespace {

constexpr double kSpeed = 20;
constexpr int kWaitMs = 30000; // real time

int run(const std::string& cmd) { return system(cmd.c_str()); }

// The first entry of `kind` with these fields, or t = -1.
Entry first(Board& b, const std::string& kind, const std::vector<vbtest::Match>& fields) {
    for (const Entry& e : b.entries(kind))
        if (vbtest::matches(e, kind, fields)) return e;
    return Entry{"{\"t\":-1}"};
}

std::string file_text(const std::string& path) { return vbtest::read_text(path); }

} // namespace

// An image made by srecord's srec_cat goes through loadheximg, DoMicomUpgrade
// and DoneMicomUpgrade: the boot loader ends up holding exactly its bytes,
// the last record included, and the MICOM restarts with the version the
// image carries at 0xFFDE.
TEST(MicomBoard, FirmwareUpgradeFromAnSrecordImage) {
    Board b;
    ASSERT_EQ(b.start("0s end\n", kSpeed), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0);
    const std::string hex = b.root() + "/sd/mcu.hex";
    ASSERT_EQ(run("srec_cat -generate 0xF800 0xFFDE -repeat-string 'MSP430 firmware ' "
                  "-generate 0xFFDE 0xFFDF -constant 147 -generate 0xFFDF 0x10000 -repeat-data 0x00 0xF8 "
                  "-o '" + hex + "' -intel"),
              0);
    ASSERT_EQ(b.start("25s exec /board/bin/micomtool upgrade /board/media/sd/mcu.hex\n", kSpeed, {"--keep"}), 0);
    Entry restart;
    ASSERT_TRUE(b.wait_for("micom", {{"event", "restart"}}, kWaitMs, &restart)) << b.output();
    EXPECT_EQ(restart.num("version"), 147);
    ASSERT_TRUE(b.wait_for("micom", {{"req", "15"}, {"out", "147"}}, kWaitMs)) << b.log("exec");
    // micomtool prints the new version once it has the answer: its log is
    // complete when it has ended.
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs)) << b.log("exec");
    b.stop();

    // The upgrade request came first, with power command 4 and request 14.
    Entry prepare = first(b, "micom", {{"req", "11"}, {"val", "4"}});
    Entry enter = first(b, "micom", {{"req", "14"}, {"val", "4"}});
    ASSERT_GE(prepare.t(), 0);
    EXPECT_LE(prepare.t(), enter.t());
    // The bytes programmed in this transfer are exactly the file's.
    const std::string got = b.root() + "/micom/last-upgrade.hex";
    EXPECT_EQ(run("srec_cmp '" + got + "' -intel '" + hex + "' -intel"), 0) << file_text(got);
    // And the flash holds them from 0xF800 to the end.
    const std::string want = b.root() + "/want.bin", flash = b.root() + "/flash-top.bin";
    ASSERT_EQ(run("srec_cat '" + hex + "' -intel -offset -0xF800 -o '" + want + "' -binary"), 0);
    ASSERT_EQ(run("tail -c 2048 '" + b.root() + "/micom/flash.bin' > '" + flash + "'"), 0);
    EXPECT_EQ(file_text(flash), file_text(want));
    EXPECT_EQ(file_text(flash).size(), 2048u);
    EXPECT_NE(b.log("exec").find("new version 1.47"), std::string::npos) << b.log("exec");
}

// A controller that hangs stops serving the watchdog: 120 s later the
// MICOM resets the unit and the controller starts again.
TEST(MicomBoard, HungControllerIsResetByTheWatchdog) {
    Board b;
    ASSERT_EQ(b.start("30s exec kill -STOP $(pidof dvrctl)\n", kSpeed * 2), 0);
    Entry hung, wd, boot2;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, &hung)) << b.output();
    ASSERT_TRUE(b.wait_for("power", {{"event", "watchdog"}}, kWaitMs, &wd)) << b.output();
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2));
    b.stop();
    // The last service before the hang (request 10 or a GPIO 0 write)
    // started the period: 120 s unless the controller set another.
    long long served = -1, period = 120;
    for (const Entry& e : b.entries()) {
        if (e.line == hung.line) break;
        if ((e.kind() == "micom" && e.get("req") == "10") || (e.kind() == "gpio" && e.get("line") == "0"))
            served = e.t();
        if (e.kind() == "micom" && e.get("req") == "9") period = e.num("val");
    }
    ASSERT_GT(served, 0);
    ASSERT_GT(period, 0);
    // Trace times are when the board saw each entry: the last service may
    // be stamped late, the watchdog as late as a loaded machine makes it.
    EXPECT_GE(wd.t(), served + period * 1000 - vbtest::stamp_slack_ms(kSpeed * 2));
    EXPECT_LE(wd.t(), hung.t() + period * 1000 + vbtest::load_slack_ms(kSpeed * 2));
    EXPECT_GE(boot2.t(), wd.t());
    EXPECT_TRUE(first(b, "power", {{"event", "off"}}).t() < 0);
}

// The alive strobe on GPIO 0 serves the watchdog by itself: without a
// controller, strobes 20 s apart keep the unit up for longer than the
// period; 120 s after they end the unit is reset.
TEST(MicomBoard, Gpio0StrobeAloneServesTheWatchdog) {
    Board b;
    ASSERT_EQ(b.start("5s exec /board/bin/micomtool strobe 9 20000\n", kSpeed * 2, {"--no-controller"}), 0);
    Entry start, end, wd;
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "start"}}, kWaitMs, &start)) << b.output();
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, &end));
    ASSERT_TRUE(b.wait_for("power", {{"event", "watchdog"}}, kWaitMs, &wd));
    b.stop();
    EXPECT_TRUE(b.entries("micom").empty());
    ASSERT_GT(end.t() - start.t(), 120000); // served longer than one period
    EXPECT_GT(wd.t(), end.t());
    EXPECT_LE(wd.t(), end.t() + 120000 + vbtest::load_slack_ms(kSpeed * 2));
}

// Below the cut-off armed at start (6 V) the MICOM switches the unit off;
// at the restart voltage it supplies it again. The measurement files carry
// the supply in 10 mV and the sensor count of the temperature.
TEST(MicomBoard, SupplyCutOffAndRecovery) {
    Board b;
    ASSERT_EQ(b.start("20s temp 70\n21s volt 5.5\n30s volt 12.34\n", kSpeed), 0);
    Entry off, boot2;
    ASSERT_TRUE(b.wait_for("power", {{"event", "off"}}, kWaitMs, &off)) << b.output();
    ASSERT_TRUE(b.wait_for("boot", {{"n", "2"}}, kWaitMs, &boot2));
    // The controller of the second boot reads the version: the files are up.
    ASSERT_TRUE(b.wait_for("micom", {{"req", "15"}}, kWaitMs, nullptr, b.entries().size()));
    std::string sys = b.root() + "/run/sys/class/power_supply/msp430f201x-0/";
    EXPECT_EQ(file_text(sys + "voltage_now"), "1234\n");
    EXPECT_EQ(file_text(sys + "temp"), "843\n");
    b.stop();
    ASSERT_GE(first(b, "micom", {{"req", "7"}, {"val", "600"}}).t(), 0);
    // The board's MICOM model acts on the supply at once: later only by
    // what a loaded machine adds.
    EXPECT_GE(off.t(), 21000);
    EXPECT_LT(off.t(), 21000 + vbtest::load_slack_ms(kSpeed));
    EXPECT_GE(boot2.t(), 30000);
    EXPECT_LT(boot2.t(), 30000 + vbtest::load_slack_ms(kSpeed));
}

// Power-downs of the MICOM and what brings the unit back.
TEST(MicomBoard, PowerDownsAndTheirRestarts) {
    struct {
        const char* what;
        const char* event;
        bool back_at_ignition;
    } cases[] = {
        {"timer", "off", true},
        {"key", "off", true},
        {"halt", "halt", true},
        {"reset", "reset", false},
        {"restart", "reboot", false},
    };
    for (auto& c : cases) {
        Board b;
        // The ignition goes off and on again while the unit is down.
        std::string scenario = std::string("25s exec /board/bin/micomtool power ") + c.what +
                               "\n35s acc off\n40s acc on\n50s end\n";
        ASSERT_EQ(b.start(scenario, kSpeed), 0);
        ASSERT_EQ(b.wait_exit(kWaitMs), 0) << c.what << b.output();
        // The command comes four times (uComSendCmd): one event.
        std::vector<Entry> power;
        for (const Entry& e : b.entries("power"))
            if (e.t() < 35000) power.push_back(e); // before the controller could see the ignition
        ASSERT_EQ(power.size(), 1u) << c.what;
        Entry down = power[0];
        Entry boot2 = first(b, "boot", {{"n", "2"}});
        EXPECT_EQ(down.get("event"), c.event);
        ASSERT_GE(down.t(), 25000) << c.what;
        if (c.back_at_ignition) {
            EXPECT_GE(boot2.t(), 40000) << c.what;
        } else {
            EXPECT_GE(boot2.t(), down.t()) << c.what; // a reset may restart within the same board ms
            EXPECT_LT(boot2.t(), 40000) << c.what;
        }
    }
}
