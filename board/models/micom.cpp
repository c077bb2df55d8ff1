// The MICOM: the microcontroller that supplies the unit from the vehicle.
//
// It publishes the supply voltage (10 mV units) and its temperature sensor
// reading in "/sys/class/power_supply/msp430f201x-0/", takes the control
// requests of "/dev/msp430battery" (each traced as a `micom` entry), and
// decides the unit's power:
//   - request 7 arms a supply cut-off: a supply below it switches the unit
//     off; it comes back when the supply reaches the restart voltage
//     (request 8) or the ignition is switched on with the supply above the
//     cut-off;
//   - request 13 arms a temperature cut-off (a sensor count): at or above
//     it the unit is switched off, and comes back at the next ignition-on
//     once cooled down;
//   - power commands: 1 off, 5 temperature off, 6 key off, 7 timer off
//     (power event "off", back at the next ignition-on), 2 reset, 3 halt
//     (back at the next ignition-on), 4 + request 14 the boot loader;
//   - the watchdog: every power-on arms it with 120 s, long enough for a
//     start with a card check; request 9 sets the period in seconds (-1 or
//     0 stops it), request 10 or any write to GPIO 0 (the alive strobe)
//     serves it. A period without service resets the unit (power event
//     "watchdog"). It sleeps while the boot loader runs.
// The firmware version byte (request 15) is read from the MICOM's flash,
// kept in DIR/micom/flash.bin, so an upgrade outlives the run.
#include "board/models/micom.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "board/model.h"
#include "devices/msp430battery.h"

namespace vb {
namespace {

constexpr int kWatchdogDefaultS = 120;
constexpr int kAccLine = 6; // ignition, low = on
// A power sequence takes this long; commands meanwhile (the controller
// repeats each one) change nothing.
constexpr int kPowerSequenceMs = 1000;

// What brings the unit back after the MICOM switched it off.
enum class Back { never, ignition, ignition_or_supply, ignition_when_cool };

struct State {
    int volt_cv = 1260;    // supply, 10 mV
    double temp_c = 30;    // sensor temperature
    int cutoff = 0;        // request 7, 10 mV, 0 none
    int restart = 0;       // request 8
    int temp_limit = 0;    // request 13, sensor count, 0 none
    int wdt_period_s = kWatchdogDefaultS;
    int64_t wdt_served = 0;
    int upgrade_armed = 0; // power command 4 waiting for request 14
    bool boot_loader = false;
    bool going_down = false; // a power event of ours is on its way
    int64_t sequence_end = 0; // end of the power sequence in progress
    bool restoring = false;  // our power-on is on its way
    Back back = Back::never;
    int acc = -1;
    int inotify = -1;
    bool flash_loaded = false;
    std::array<uint8_t, micom::kFlashSize> flash{};
};

State s;

// The sensor count the controller converts back to `c` degrees
// ((count * 423 - 284679) / 1024, truncated).
int temp_count(double c) { return static_cast<int>(ceil((c * 1024 + 284679) / 423)); }

std::string micom_dir() { return root_dir() + "/micom"; }
std::string sys_dir() { return run_dir() + "/sys/class/power_supply/msp430f201x-0"; }

void mkdirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

// Replaces a file whole, so that a reader never sees half of it.
void publish(const std::string& path, const std::string& text) {
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f == nullptr || fputs(text.c_str(), f) < 0 || fclose(f) != 0 || rename(tmp.c_str(), path.c_str()) != 0)
        error("micom: cannot write " + path + ": " + strerror(errno));
}

// Also while the unit is off: the next power-on empties /sys and
// publishes again.
void publish_measurements() {
    mkdirs(sys_dir());
    publish(sys_dir() + "/voltage_now", std::to_string(s.volt_cv) + "\n");
    publish(sys_dir() + "/temp", std::to_string(temp_count(s.temp_c)) + "\n");
}

void load_flash() {
    if (s.flash_loaded)
        return;
    s.flash_loaded = true;
    s.flash.fill(0xFF);
    s.flash[micom::kVersionAddress] = micom::kDefaultVersion;
    FILE* f = fopen((micom_dir() + "/flash.bin").c_str(), "rb");
    if (f == nullptr)
        return;
    if (fread(s.flash.data(), 1, s.flash.size(), f) != s.flash.size()) {
        error("micom: " + micom_dir() + "/flash.bin is short; the factory firmware is used");
        s.flash.fill(0xFF);
        s.flash[micom::kVersionAddress] = micom::kDefaultVersion;
    }
    fclose(f);
}

int version() {
    load_flash();
    return s.flash[micom::kVersionAddress];
}

void serve_watchdog() { s.wdt_served = now_ms(); }

// The MICOM takes the unit's supply away (or resets it); `back` says what
// brings it back.
void go_down(const char* event, Back back, const std::string& why) {
    if (s.going_down || now_ms() < s.sequence_end)
        return;
    s.going_down = true;
    s.sequence_end = now_ms() + kPowerSequenceMs;
    s.back = back;
    live("MICOM: " + why);
    power_event(event);
}

void power_command(int code) {
    switch (code) {
    case MICOM_PWR_OFF: go_down("off", Back::ignition, "power off"); break;
    case MICOM_PWR_RESET: go_down("reset", Back::never, "reset"); break;
    case MICOM_PWR_HALT: go_down("halt", Back::ignition, "halt"); break;
    case MICOM_PWR_UPGRADE: s.upgrade_armed = code; break;
    case MICOM_PWR_HIGH_TEMP: go_down("off", Back::ignition_when_cool, "temperature power off"); break;
    case MICOM_PWR_POWER_KEY: go_down("off", Back::ignition, "power key off"); break;
    case MICOM_PWR_TIMER: go_down("off", Back::ignition, "parking timer off"); break;
    default: break; // the working-mode mark: nothing to do
    }
}

void micom_request(const BoardRequest& rq, BoardReply& rp) {
    int v = rq.arg[0];
    rp.ret = 0;
    rp.val[0] = v;
    std::string fields = "\"req\":" + std::to_string(rq.op) + ",\"val\":" + std::to_string(v);
    switch (rq.op) {
    case MICOM_CUTOFF_VOLT: s.cutoff = v; break;
    case MICOM_RESTART_VOLT: s.restart = v; break;
    case MICOM_WDT_PERIOD:
        s.wdt_period_s = v > 0 ? v : 0;
        serve_watchdog();
        break;
    case MICOM_WDT_SERVE: serve_watchdog(); break;
    case MICOM_POWER:
        if (v != MICOM_PWR_WORKING_MODE && (v < MICOM_PWR_OFF || v > MICOM_PWR_TIMER))
            rp.ret = -1;
        else
            power_command(v);
        break;
    case MICOM_TEMP_LIMIT: s.temp_limit = v; break;
    case MICOM_UPGRADE:
        if (s.upgrade_armed == 0 || v != s.upgrade_armed) {
            rp.ret = -1;
        } else {
            s.upgrade_armed = 0;
            s.boot_loader = true;
            live("MICOM: boot loader waits for the new firmware on I2C");
        }
        break;
    case MICOM_VERSION:
        rp.val[0] = version();
        fields += ",\"out\":" + std::to_string(rp.val[0]);
        break;
    case MICOM_REMOVE: break;
    default: rp.ret = -1;
    }
    if (rp.ret < 0)
        fields += ",\"ret\":-1";
    trace("micom", fields);
}

// Every write to GPIO 0 is a strobe of the alive line.
void on_gio_event() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(s.inotify, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len > 0 && strcmp(e->name, "gio0") == 0 && (e->mask & IN_MODIFY))
                serve_watchdog();
            p += sizeof(inotify_event) + e->len;
        }
    }
}

void watch_strobe() {
    if (s.inotify < 0) {
        s.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (s.inotify < 0) {
            error(std::string("micom: no inotify for the GPIO 0 strobe: ") + strerror(errno));
            return;
        }
        watch_fd(s.inotify, on_gio_event);
    }
    mkdirs(run_dir() + "/gio");
    if (inotify_add_watch(s.inotify, (run_dir() + "/gio").c_str(), IN_MODIFY) < 0)
        error(std::string("micom: cannot watch the GPIO lines: ") + strerror(errno));
}

bool hot() { return s.temp_limit > 0 && temp_count(s.temp_c) >= s.temp_limit; }

// While the unit is off: whether the MICOM brings it back now.
void check_restart(bool ignition_on) {
    bool go = false;
    switch (s.back) {
    case Back::never: break;
    case Back::ignition: go = ignition_on; break;
    case Back::ignition_or_supply:
        go = (s.restart > 0 && s.volt_cv >= s.restart) || (ignition_on && s.volt_cv >= s.cutoff);
        break;
    case Back::ignition_when_cool: go = ignition_on && !hot(); break;
    }
    if (!go)
        return;
    live(std::string("MICOM: ") + (ignition_on ? "ignition on" : "supply recovered") + ", the unit is supplied again");
    s.back = Back::never;
    s.restoring = true;
    power_event("on");
}

void micom_tick() {
    int acc = gpio_level(kAccLine);
    bool ignition_on = s.acc == 1 && acc == 0;
    s.acc = acc;
    if (!powered()) {
        if (!s.restoring)
            check_restart(ignition_on);
        return;
    }
    if (s.going_down)
        return;
    if (s.cutoff > 0 && s.volt_cv < s.cutoff) {
        go_down("off", Back::ignition_or_supply, "supply below the cut-off");
    } else if (hot()) {
        go_down("off", Back::ignition_when_cool, "over-temperature cut-off");
    } else if (!s.boot_loader && s.wdt_period_s > 0 && now_ms() - s.wdt_served > s.wdt_period_s * 1000LL) {
        go_down("watchdog", Back::never, "watchdog expired");
    }
}

// The watchdog's expiry; a cut-off that a power sequence in progress put
// off is looked at again when the sequence ends.
int64_t micom_due() {
    if (!powered() || s.going_down)
        return -1;
    int64_t next = -1;
    if (!s.boot_loader && s.wdt_period_s > 0)
        next = s.wdt_served + s.wdt_period_s * 1000LL + 1;
    int64_t now = now_ms();
    if ((s.cutoff > 0 && s.volt_cv < s.cutoff) || hot())
        next = next < 0 || now < next ? now : next;
    if (next >= 0 && next <= now && s.sequence_end > now)
        next = s.sequence_end;
    return next;
}

void micom_power_on() {
    s.restoring = false;
    s.going_down = false;
    s.back = Back::never;
    s.boot_loader = false;
    s.upgrade_armed = 0;
    s.wdt_period_s = kWatchdogDefaultS;
    serve_watchdog();
    load_flash();
    publish_measurements();
    watch_strobe();
}

void micom_power_off() {
    if (!s.going_down)
        s.back = Back::never; // cut from outside: not the MICOM's to restore
    s.going_down = false;
    s.boot_loader = false;
    s.upgrade_armed = 0;
}

// "volt 12.3", "temp 45".
int micom_action(const Words& w, std::string& err) {
    if (w[0] != "volt" && w[0] != "temp")
        return 0;
    char* end = nullptr;
    double x = w.size() == 2 ? strtod(w[1].c_str(), &end) : 0;
    bool volt = w[0] == "volt";
    if (w.size() != 2 || end == w[1].c_str() || *end != '\0' || (volt && (x < 0 || x > 60)) ||
        (!volt && (x < -40 || x > 150))) {
        err = volt ? "usage: volt V (0..60 volts)" : "usage: temp C (-40..150 degrees Celsius)";
        return -1;
    }
    if (checking())
        return 1;
    if (volt)
        s.volt_cv = static_cast<int>(lround(x * 100));
    else
        s.temp_c = x;
    publish_measurements();
    return 1;
}

void micom_status(std::vector<std::string>& items) {
    char text[64];
    snprintf(text, sizeof text, "volt %.2f", s.volt_cv / 100.0);
    items.push_back(text);
    snprintf(text, sizeof text, "temp %g", s.temp_c);
    items.push_back(text);
}

const Model kMicom = {
    "micom",
    "volt V                       supply voltage in volts (MICOM)\n"
    "temp C                       MICOM temperature in degrees Celsius\n",
    micom_action,
    nullptr,
    micom_power_on,
    micom_power_off,
    micom_request,
    micom_tick,
    micom_due,
    micom_status,
};
VB_MODEL(kMicom);

// Writes a file whole or reports why not.
void save(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        error("micom: cannot write " + path + ": " + strerror(errno));
}

} // namespace

namespace micom {

bool in_boot_loader() { return s.boot_loader; }

uint8_t* flash() {
    load_flash();
    return s.flash.data();
}

void restart_firmware(const std::string& programmed) {
    s.boot_loader = false;
    serve_watchdog();
    s.wdt_period_s = kWatchdogDefaultS;
    mkdirs(micom_dir());
    save(micom_dir() + "/flash.bin", s.flash.data(), s.flash.size());
    save(micom_dir() + "/last-upgrade.hex", programmed.data(), programmed.size());
    int v = version();
    trace("micom", "\"event\":\"restart\",\"version\":" + std::to_string(v));
    char text[64];
    snprintf(text, sizeof text, "MICOM: new firmware, version %d.%02d", v / 100, v % 100);
    live(text);
}

} // namespace micom
} // namespace vb
