// The MICOM link: values, repetitions and order of the control requests.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/env_devices.h"
#include "app/main.h"
#include "app/system_conf.h"
#include "devices/interface.h"
#include "fake_board.h"
#include "tests/spine/gio_dir.h"

using Seq = std::vector<std::string>;

namespace {

// Cut-off settings and a supply reading, with the usual calibration.
MicomSupply supply(int volts, int battery12, int battery24, int tempLimit = 0) {
    // The fourth value, 70, is the same calibration offset the battery-read cases pass, so the
    // cut-off and power-down cases run with the usual calibration.
    return MicomSupply{battery12, battery24, volts, 70, tempLimit};
}

// Writes the text exactly as given, with no newline added, so a case can put a reading in with or
// without its trailing newline; returns the full path for the reader under test.
std::string write_file(const std::string& dir, const char* name, const char* text) {
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    fputs(text, f);
    fclose(f);
    return path;
}

} // namespace

TEST(MicomLink, BatteryReadInfoSplitsVoltsAndTenths) {
    FakeBoard board;
    struct {
        const char* volt;
        int offset, volts, tenths;
    } cases[] = {{"1305", 70, 12, 3}, {"1305\n", 0, 13, 0}, {"2479", 70, 24, 0}, {"70", 70, 0, 0}};
    // The file holds the supply in 10 mV and the offset is taken off first: "1305" less 70 is
    // 1235, read as 12 volts and 3 tenths; with offset 0 it is 13.05, so 13 and 0. A trailing
    // newline does not change the reading.
    for (auto& c : cases) {
        SupplyRecord battery = {-1, -1, -1};
        std::string v = write_file(board.dir(), "volt", c.volt);
        std::string t = write_file(board.dir(), "temp", "746\n");
        EXPECT_EQ(BatteryReadInfoFiles(&battery, c.offset, v.c_str(), t.c_str()), 0);
        EXPECT_EQ(battery.volts, c.volts) << c.volt;
        EXPECT_EQ(battery.tenths, c.tenths) << c.volt;
        EXPECT_EQ(battery.temp, 746);
    }
    // The record starts filled with 7, 8 and 9, so the checks below show that unreadable files
    // leave every field untouched while the call still returns 0.
    SupplyRecord battery = {7, 8, 9};
    EXPECT_EQ(BatteryReadInfoFiles(&battery, 70, "/nonexistent/volt", "/nonexistent/temp"), 0);
    EXPECT_EQ(battery.volts, 7);
    EXPECT_EQ(battery.tenths, 8);
    EXPECT_EQ(battery.temp, 9);
}

TEST(MicomLink, CutOffVoltageFollowsTheSupply) {
    FakeBoard board;
    // The supply sets are 16 V with battery24 220, 12 V with battery12 121, and 12 V with
    // battery12 100, so each case below shows which setting the supply voltage selects.
    const MicomSupply v16 = supply(16, 121, 220), v12 = supply(12, 121, 242), low = supply(12, 100, 242);
    struct {
        const MicomSupply* supply;
        int enable;
        Seq want;
    } cases[] = {
        {nullptr, 1, {"7:600", "7:600", "8:1100", "8:1100"}},
        {&v16, 1, {"7:2200", "7:2200", "8:2320", "8:2320"}},
        {&v12, 1, {"7:1210", "7:1210", "8:1270", "8:1270"}},
        {&low, 1, {"7:1000", "7:1000", "8:1060", "8:1060"}},
        {&v16, 0, {"7:0", "7:0", "8:0", "8:0"}},
    };
    // Each case expects request 7 (cut-off) twice and then request 8 (restart) twice. Without a
    // supply the values are 600 and 1100. Otherwise 7 carries the chosen battery setting times
    // ten, 121 giving 1210, and 8 sits 60 above it on 12 V or 120 above it on 24 V. Enable 0 sends
    // zeros instead.
    for (auto& c : cases) {
        board.clear();
        EXPECT_EQ(BatterySetCutOffVolte(c.supply, c.enable), 0);
        EXPECT_EQ(board.micom(), c.want);
    }
}

TEST(MicomLink, PowerDownSequences) {
    FakeBoard board;
    const MicomSupply v12 = supply(12, 118, 240), v24 = supply(24, 118, 240), none = supply(12, 0, 0),
                      hot = supply(12, 0, 0, 80);
    struct {
        const char* name;
        int (*fn)(const MicomSupply*);
        const MicomSupply* supply;
        Seq want;
    } cases[] = {
        {"high temp, default limit", PowerDownHighTemp, &none, {"13:842", "8:0", "11:5"}},
        {"high temp, 80 C", PowerDownHighTemp, &hot, {"13:866", "8:0", "11:5"}},
        {"low battery 12 V", PowerDownLowBattery, &v12, {"8:1430", "13:0", "11:1"}},
        {"low battery, no setting", PowerDownLowBattery, &none, {"8:1250", "13:0", "11:1"}},
        {"low battery, no configuration", PowerDownLowBattery, nullptr, {"8:1250", "13:0", "11:1"}},
        {"timer 12 V", PowerOffTimer, &v12, {"13:0", "8:1370", "11:7"}},
        {"timer 24 V", PowerOffTimer, &v24, {"13:0", "8:2530", "11:7"}},
        {"timer, no setting", PowerOffTimer, &none, {"13:0", "8:1250", "11:7"}},
        {"power key", PowerDownPowerKey, &v12, {"13:0", "8:0", "11:6"}},
    };
    // The order of requests 13, 8 and 11 differs between the power-downs, and each request goes
    // only once when it succeeds. A supply with zero settings or no supply at all falls back to
    // 1250 for request 8.
    for (auto& c : cases) {
        board.clear();
        EXPECT_EQ(c.fn(c.supply), 0) << c.name;
        EXPECT_EQ(board.micom(), c.want) << c.name;
    }
}

TEST(MicomLink, RetryingPowerDownsRepeatAFailedRequest) {
    FakeBoard board;
    // Only request 8 fails, and only twice, so the expected sequence shows it sent three times
    // before request 11 follows it.
    int failures = 2;
    board.answer = [&](const BoardRequest& rq) {
        BoardReply rp = {};
        if (rq.op == 8 && failures > 0) {
            --failures;
            rp.ret = -1;
        }
        return rp;
    };
    EXPECT_EQ(PowerDownPowerKey(nullptr), 0);
    EXPECT_EQ(board.micom(), (Seq{"13:0", "8:0", "8:0", "8:0", "11:6"}));
}

TEST(MicomLink, FailedLowBatteryCommandIsNegative) {
    FakeBoard board;
    board.answer = [](const BoardRequest& rq) {
        BoardReply rp = {};
        // Only the final power request 11 fails, and both power-downs must return a negative value
        // even though their earlier requests succeeded.
        rp.ret = rq.op == 11 ? -1 : 0;
        return rp;
    };
    EXPECT_LT(PowerDownLowBattery(nullptr), 0);
    EXPECT_LT(PowerDownHighTemp(nullptr), 0);
}

TEST(MicomLink, PowerCommands) {
    FakeBoard board;
    struct {
        int (*fn)(void);
        Seq want;
    } cases[] = {
        {PowerOff, {"11:1", "11:1", "11:1", "11:1"}},
        {PowerOfReset, {"11:2", "11:2", "11:2", "11:2"}},
        {PowerOfHalt, {"11:3", "11:3", "11:3", "11:3"}},
        {SetWorkingMode, {"11:255", "11:255"}},
        {PowerRemove, {"16:0"}},
        {WatchDocStop, {"9:-1", "10:1"}},
    };
    for (auto& c : cases) {
        board.clear();
        EXPECT_EQ(c.fn(), 0);
        EXPECT_EQ(board.micom(), c.want);
    }
    board.clear();
    // Command values 5 and 255 are refused with -1 before anything reaches the MICOM, which is why
    // the recorded list stays empty.
    EXPECT_EQ(uComSendCmd(5), -1);
    EXPECT_EQ(uComSendCmd(255), -1);
    EXPECT_TRUE(board.micom().empty());
    // Starting the watchdog sends the period as request 9 and then a service as request 10. A
    // temperature cut-off with no supply sends 830 when enabled and 0 when disabled.
    EXPECT_EQ(WatchDocStart(50), 0);
    EXPECT_EQ(BatterySetCutOffTemp(nullptr, 1), 0);
    EXPECT_EQ(BatterySetCutOffTemp(nullptr, 0), 0);
    EXPECT_EQ(board.micom(), (Seq{"9:50", "10:1", "13:830", "13:0"}));
}

TEST(MicomLink, VersionIsTheLowByte) {
    FakeBoard board;
    board.answer = [](const BoardRequest& rq) {
        BoardReply rp = {};
        // Bits above the low byte are set on purpose, so the test shows the version keeps only the
        // low 8 bits, 146.
        if (rq.op == 15) rp.val[0] = 0x1234 << 8 | 146;
        return rp;
    };
    uint8_t v = 0;
    EXPECT_EQ(GetMicomVersion(&v), 0);
    EXPECT_EQ(v, 146);
    EXPECT_EQ(board.micom(), Seq{"15:0"});
}

TEST(MicomLink, WatchdogStrobesGpio0ThenServes) {
    FakeBoard board;
    GioDir gio;
    gio.set(0, "0");
    // GPIO 0 starts low; the reset strobes it high, low and high, leaving it high, and then serves
    // the watchdog once with request 10.
    EXPECT_EQ(WatchDocReset(), 0);
    EXPECT_EQ(gio.get(0), "1");
    EXPECT_EQ(board.micom(), Seq{"10:1"});
    Seq strobe;
    for (auto& t : board.traces())
        if (t.find("\"gpio\"") != std::string::npos) strobe.push_back(t);
    ASSERT_EQ(strobe.size(), 3u);
    EXPECT_NE(strobe[0].find("\"value\":1"), std::string::npos);
    EXPECT_NE(strobe[1].find("\"value\":0"), std::string::npos);
    EXPECT_NE(strobe[2].find("\"value\":1"), std::string::npos);

    EXPECT_EQ(WatchDocResetPhase2(), 0);
    EXPECT_EQ(gio.get(0), "0");
    EXPECT_EQ(WatchDocResetPhase1(), 0);
    EXPECT_EQ(gio.get(0), "1");
}

// Without a control device every operation is a no-op with its default
// result, and the retrying ones do not hang.
TEST(MicomLink, NoDeviceMeansNoOp) {
    // No FakeBoard exists here, so there is no control device. Each call below gives the default
    // result that it returns in that case.
    uint8_t v = 99;
    EXPECT_EQ(GetMicomVersion(&v), -1);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(uComSendCmd(1), -1);
    EXPECT_EQ(PowerRemove(), -1);
    EXPECT_EQ(PowerOffTimer(nullptr), -1);
    EXPECT_EQ(PowerDownPowerKey(nullptr), 0);
    EXPECT_EQ(BatterySetCutOffVolte(nullptr, 1), 0);
}

// The controller hands the MICOM link its configuration's cut-off
// settings, the latest supply reading and its calibration; without a
// configuration the built-in defaults apply.
TEST(MicomLink, TheControllerPassesItsSettingsAsPlainValues) {
    SystemConfig cfg{};
    cfg.battery12 = 118;
    cfg.battery24 = 240;
    EnvData env{};
    env.voltOffset = 70;
    env.tempLimit = 80;
    env.battery.store(SupplyRecord{24, 3, 700});
    MicomSupply s{};
    // Without an environment, or with one whose configuration is not set yet, the call returns
    // null. Once the configuration is set, the call fills `s` and returns it, with volts taken
    // from the first field of the stored battery record.
    EXPECT_EQ(EnvMicomSupply(nullptr, &s), nullptr);
    EXPECT_EQ(EnvMicomSupply(&env, &s), nullptr) << "no configuration yet";
    env.cfg = &cfg;
    ASSERT_EQ(EnvMicomSupply(&env, &s), &s);
    EXPECT_EQ(s.battery12, 118);
    EXPECT_EQ(s.battery24, 240);
    EXPECT_EQ(s.volts, 24);
    EXPECT_EQ(s.voltOffset, 70);
    EXPECT_EQ(s.tempLimit, 80);
}

// Outside a unit SystemRestart refuses before it changes anything.
TEST(MicomLink, SystemRestartRefusesOutsideAUnit) {
    FakeBoard board;
    // The SIGTERM handler and the process group are read before and after the call, so the test
    // shows the refusal changes neither of them and sends no board request.
    struct sigaction before = {}, after = {};
    sigaction(SIGTERM, nullptr, &before);
    pid_t group = getpgrp();
    EXPECT_EQ(SystemRestart(nullptr), -1);
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    EXPECT_EQ(getpgrp(), group);
    EXPECT_TRUE(board.requests().empty());
}
