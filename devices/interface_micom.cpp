// The MICOM link: supply and temperature readings, the cut-off thresholds,
// the power-down commands and the watchdog. Every request opens the control
// device and closes it again; a device that cannot be opened makes the
// operation a no-op with its default result.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "devices/msp430battery.h"
#include "platform/platform.h"

namespace {

constexpr const char* kVoltPath = "/sys/class/power_supply/msp430f201x-0/voltage_now";
constexpr const char* kTempPath = "/sys/class/power_supply/msp430f201x-0/temp";

// Above this many whole volts the vehicle has a 24 V system.
constexpr int k24VoltAbove = 15;
constexpr int kDefaultTempLimitC = 70;

// RAII for one open of the control device.
class Micom {
public:
    Micom() : fd_(plat_micom_open()) {}
    ~Micom() {
        if (fd_ >= 0)
            plat_micom_close(fd_);
    }
    Micom(const Micom&) = delete;
    Micom& operator=(const Micom&) = delete;
    bool ok() const { return fd_ >= 0; }
    int send(unsigned request, int32_t value) { return plat_micom_request(fd_, request, &value); }
    // Repeats a failing request every millisecond: used only on the way to
    // switching off, where nothing else is left to do.
    void send_until_done(unsigned request, int32_t value) {
        while (send(request, value) < 0)
            plat_sleep_ms(1);
    }
    int ask(unsigned request, int32_t* value) { return plat_micom_request(fd_, request, value); }
    int close_now() {
        int r = plat_micom_close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Reads a small decimal text file (at most 19 characters are used).
bool read_number(const char* path, int* value) {
    FILE* f = fopen(path, "r");
    if (f == nullptr)
        return false;
    char text[20] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    *value = atoi(text);
    return true;
}

bool is_24_volt(const MicomSupply* s) { return s != nullptr && s->volts > k24VoltAbove; }

// The cut-off setting (100 mV units) that applies to the vehicle's supply;
// 0 without a configuration.
int applicable_cutoff(const MicomSupply* s) {
    if (s == nullptr)
        return 0;
    return is_24_volt(s) ? s->battery24 : s->battery12;
}

int temp_count(int celsius) { return celsius * 1024 / 423 + 673; }

} // namespace

// ---- measurements -------------------------------------------------------------

int BatteryReadInfoFiles(SupplyRecord* battery, int offset, const char* volt_path, const char* temp_path) {
    int raw;
    if (read_number(volt_path, &raw)) {
        int v = raw - offset;
        battery->volts = v / 100;
        battery->tenths = v / 10 - (v / 100) * 10;
    }
    if (read_number(temp_path, &raw))
        battery->temp = raw;
    return 0;
}

int BatteryReadInfo(SupplyRecord* battery, int offset) { return BatteryReadInfoFiles(battery, offset, kVoltPath, kTempPath); }

// ---- thresholds -----------------------------------------------------------------

int BatterySetCutOffVolte(const MicomSupply* supply, int enable) {
    int32_t cutoff = 600;
    int32_t restart = 1100;
    if (supply != nullptr) {
        cutoff = applicable_cutoff(supply) * 10;
        restart = cutoff + (cutoff > 1600 ? 120 : 60);
    }
    if (enable == 0)
        cutoff = restart = 0;
    Micom m;
    if (!m.ok())
        return 0;
    m.send(MICOM_CUTOFF_VOLT, cutoff);
    plat_sleep_ms(10);
    m.send(MICOM_CUTOFF_VOLT, cutoff);
    plat_sleep_ms(10);
    m.send(MICOM_RESTART_VOLT, restart);
    plat_sleep_ms(10);
    m.send(MICOM_RESTART_VOLT, restart);
    return 0;
}

int BatterySetCutOffTemp(const MicomSupply*, int enable) {
    Micom m;
    if (m.ok())
        m.send(MICOM_TEMP_LIMIT, enable ? 830 : 0);
    return 0;
}

// ---- power-down sequences ---------------------------------------------------------

int PowerDownHighTemp(const MicomSupply* supply) {
    int limit = (supply != nullptr && supply->tempLimit != 0) ? supply->tempLimit : kDefaultTempLimitC;
    Micom m;
    if (!m.ok())
        return -1;
    m.send(MICOM_TEMP_LIMIT, temp_count(limit));
    plat_sleep_ms(1);
    m.send(MICOM_RESTART_VOLT, 0);
    plat_sleep_ms(1);
    int r = m.send(MICOM_POWER, MICOM_PWR_HIGH_TEMP);
    plat_sleep_ms(1);
    return r;
}

int PowerDownLowBattery(const MicomSupply* supply) {
    int32_t restart = 1250;
    int s = applicable_cutoff(supply);
    if (s != 0)
        restart = s * 10 + supply->voltOffset + 180;
    Micom m;
    if (!m.ok())
        return -1;
    int failed = 0;
    failed += m.send(MICOM_RESTART_VOLT, restart) < 0;
    plat_sleep_ms(1);
    failed += m.send(MICOM_TEMP_LIMIT, 0) < 0;
    plat_sleep_ms(1);
    int r = m.send(MICOM_POWER, MICOM_PWR_OFF);
    plat_sleep_ms(1);
    // The callers retry while this is negative: the switch-off itself decides.
    return r < 0 ? -(failed + 1) : 0;
}

int PowerOffTimer(const MicomSupply* supply) {
    int32_t restart = 1250;
    int s = applicable_cutoff(supply);
    if (s != 0)
        restart = s * 10 + supply->voltOffset + (is_24_volt(supply) ? 60 : 120);
    Micom m;
    if (!m.ok())
        return -1;
    m.send_until_done(MICOM_TEMP_LIMIT, 0);
    m.send_until_done(MICOM_RESTART_VOLT, restart);
    m.send_until_done(MICOM_POWER, MICOM_PWR_TIMER);
    return 0;
}

int PowerDownPowerKey(const MicomSupply*) {
    Micom m;
    if (!m.ok())
        return 0;
    m.send_until_done(MICOM_TEMP_LIMIT, 0);
    m.send_until_done(MICOM_RESTART_VOLT, 0);
    m.send_until_done(MICOM_POWER, MICOM_PWR_POWER_KEY);
    return 0;
}

int uComSendCmd(int code) {
    if (code > 4)
        return -1;
    Micom m;
    if (!m.ok())
        return -1;
    int r = 0;
    for (int i = 0; i < 4; ++i)
        r = m.send(MICOM_POWER, code);
    return r;
}

int PowerOff(void) { return uComSendCmd(MICOM_PWR_OFF); }
int PowerOfReset(void) { return uComSendCmd(MICOM_PWR_RESET); }
int PowerOfHalt(void) { return uComSendCmd(MICOM_PWR_HALT); }

int PowerRemove(void) {
    Micom m;
    if (!m.ok())
        return -1;
    m.send(MICOM_REMOVE, 0);
    return m.close_now();
}

int GetMicomVersion(uint8_t* version) {
    Micom m;
    if (!m.ok())
        return -1;
    int32_t v = 0;
    int r = m.ask(MICOM_VERSION, &v);
    if (r == 0)
        *version = static_cast<uint8_t>(v & 0xFF);
    return r;
}

int SetWorkingMode(void) {
    Micom m;
    if (!m.ok())
        return -1;
    m.send(MICOM_POWER, MICOM_PWR_WORKING_MODE);
    plat_sleep_ms(30);
    return m.send(MICOM_POWER, MICOM_PWR_WORKING_MODE);
}

int UpdateLastState(int value) { return 0; }

// ---- watchdog ---------------------------------------------------------------------

int WatchDocResetPhase1(void) {
    dm355_gio_write(GIO_WATCHDOG, 1);
    return 0;
}

int WatchDocResetPhase2(void) {
    dm355_gio_write(GIO_WATCHDOG, 0);
    return 0;
}

int WatchDocReset(void) {
    dm355_gio_write(GIO_WATCHDOG, 1);
    plat_sleep_ms(20);
    dm355_gio_write(GIO_WATCHDOG, 0);
    plat_sleep_ms(20);
    dm355_gio_write(GIO_WATCHDOG, 1);
    Micom m;
    if (m.ok())
        m.send(MICOM_WDT_SERVE, 1);
    return 0;
}

int WatchDocStart(int timeout) {
    Micom m;
    if (!m.ok())
        return 0;
    m.send(MICOM_WDT_PERIOD, timeout);
    plat_sleep_ms(30);
    m.send(MICOM_WDT_SERVE, 1);
    return 0;
}

int WatchDocStop(void) { return WatchDocStart(-1); }

int BatterySystemInit(void) { return WatchDocReset(); }

// ---- restart ------------------------------------------------------------------------

int SystemRestart(void* ignored) {
    // Never from a process that is not on a unit (a unit test, a program
    // started by hand on a PC): the requests below would have no unit to go to.
    if (!plat_in_board()) {
        fprintf(stderr, "SystemRestart: not running on a unit, no restart\n");
        return -1;
    }
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    setpgid(0, 0);
    plat_sync();
    plat_reboot();
    plat_kill_all(SIGTERM);
    plat_sleep_ms(5000);
    return 0;
}
