// What the record-mode procedures do to the machine: the real table.
#include "app/record/enc_io.h"

#include <stdint.h>

#include <array>
#include <atomic>

#include "app/cfg_export.h"
#include "app/env_devices.h"
#include "app/main.h"
#include "app/record/enc.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "msg/KavriDrvMsg.h"
#include "msg/alarm_msg_drv.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

namespace {

void real_sleep(unsigned ms) { KYR_waitMsecs(ms); }

// Each command maps to one driver call. Only SRV_AV_STOP, SRV_POWER_OFF_EVENT, SRV_ALARM_SCHEDULE
// and SRV_WAIT_AV use arg.
int real_server(RecServerCmd cmd, int arg) {
    switch (cmd) {
    case SRV_AV_PAUSE:
        return SysDrvAvPause(nullptr, 0);
    case SRV_AV_STOP: {
        const int32_t value = arg;
        return SysDrvAvStop(&value, sizeof value);
    }
    case SRV_AV_START:
        return SysDrvSetAvStart(nullptr, 0);
    case SRV_PARKING_ENTER:
        return SysDrvSetParkingEnter(nullptr, 0);
    case SRV_DRIVING_ENTER:
        return SysDrvSetDrivingEnter(nullptr, 0);
    case SRV_POWER_OFF_EVENT:
        // arg is narrowed to unsigned char, so 256 arrives as 0.
        return SetPowerOffEvent(static_cast<unsigned char>(arg));
    case SRV_ALARM_SCHEDULE:
        return SendAlarmSchedule(arg);
    case SRV_WAIT_AV:
        return WaitforAVCondition(arg);
    case SRV_COUNT:
        break;
    }
    // SRV_COUNT, or any value outside the enum, yields -1.
    return -1;
}

int real_micom(EnvData* env, RecMicomCmd cmd, int arg) {
    MicomSupply supply;
    // The supply is read on every call before the switch, including the requests that take no
    // supply.
    const MicomSupply* s = EnvMicomSupply(env, &supply);
    switch (cmd) {
    case MC_CUTOFF:
        return BatterySetCutOffVolte(s, arg);
    case MC_HALT:
        return PowerOfHalt();
    case MC_LOW_BATTERY:
        return PowerDownLowBattery(s);
    case MC_HIGH_TEMP:
        return PowerDownHighTemp(s);
    case MC_TIMER_OFF:
        return PowerOffTimer(s);
    case MC_POWER_KEY:
        return PowerDownPowerKey(s);
    case MC_WATCHDOG:
        return WatchDocReset();
    case MC_COUNT:
        break;
    }
    return -1;
}

void real_save(EnvData* env) {
    systemcfgsave(env);
    WriteSystemCfgToSd(env, 1);
}

// Without a UI handle the result is -1 and nothing is sent.
int real_transparency(int value) { return g_UI != nullptr ? setOsdTransparency(g_UI, value) : -1; }

void real_lamp(int line, int value) { dm355_gio_write(line, value); }

// The table pointer is atomic so that a swap by RecordIo_set is seen by every thread calling
// recIo. It starts out as the real table.
std::atomic<const RecordIo*> s_io{&RecordIo_real};

// The entries follow the order of RecServerCmd. Because the array is sized by SRV_COUNT, an extra
// name fails to compile.
const std::array<const char*, SRV_COUNT> kServerNames = {
    "SysDrvAvPause",   "SysDrvAvStop",     "SysDrvSetAvStart",   "SysDrvSetParkingEnter", "SysDrvSetDrivingEnter",
    "SetPowerOffEvent", "SendAlarmSchedule", "WaitforAVCondition",
};
const std::array<const char*, MC_COUNT> kMicomNames = {
    "BatterySetCutOffVolte", "PowerOfHalt",      "PowerDownLowBattery", "PowerDownHighTemp",
    "PowerOffTimer",         "PowerDownPowerKey", "WatchDocReset",
};

} // namespace

// The initialisers are positional and must follow the field order of RecordIo, from sleep_ms
// through lamp.
const RecordIo RecordIo_real = {
    real_sleep,        plat_system, proc2pid,   plat_kill, file_exists, voice_normal_play_info, real_server,
    real_micom,        check_dc_gio_on, real_save, real_transparency, real_lamp,
};

// A caller that keeps this reference, as the axis thread does, goes on using the old table after a
// later swap.
const RecordIo& recIo(void) { return *s_io.load(); }

const RecordIo* RecordIo_set(const RecordIo* io) { return s_io.exchange(io != nullptr ? io : &RecordIo_real); }

const char* RecServerCmdName(RecServerCmd cmd) {
    // Any value outside 0 to SRV_COUNT - 1 gives "?".
    return cmd >= 0 && cmd < SRV_COUNT ? kServerNames[static_cast<size_t>(cmd)] : "?";
}

const char* RecMicomCmdName(RecMicomCmd cmd) {
    return cmd >= 0 && cmd < MC_COUNT ? kMicomNames[static_cast<size_t>(cmd)] : "?";
}

int RecSignalNamed(const char* name, int sig) {
    const RecordIo& io = recIo();
    const int pid = io.find(name);
    // Both -1 and 0 from find count as no process, so no signal is sent.
    if (pid <= 0)
        return 0;
    io.signal(pid, sig);
    return 1;
}
