// interface.h - device services shared by the controller's threads: the
// MICOM link (supply, power-down, watchdog) and the timers, waits and
// process helpers.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

// ===== MICOM link (interface_micom.cpp) =====================================
// The supply record: whole volts and tenths of the supply after the
// calibration offset, and the MICOM's raw temperature reading.
struct SupplyRecord {
    int32_t volts;
    int32_t tenths;
    int32_t temp;
};
static_assert(sizeof(SupplyRecord) == 12, "the supply record is three ints");
static_assert(offsetof(SupplyRecord, tenths) == 4 && offsetof(SupplyRecord, temp) == 8, "supply record layout");

// What the cut-off and power-down requests compute their values from, as
// plain values (the controller takes them from its configuration and its
// latest supply reading). A null pointer stands for "no configuration":
// the built-in defaults apply.
struct MicomSupply {
    int32_t battery12;  // cut-off setting of a 12 V vehicle, 100 mV units, 0 = none
    int32_t battery24;  // the same for a 24 V vehicle
    int32_t volts;      // whole volts of the latest supply reading
    int32_t voltOffset; // calibration subtracted from the raw reading (10 mV)
    int32_t tempLimit;  // high-temperature limit in degrees C, 0 = built-in
};

// A file that cannot be read leaves its fields unchanged. Returns 0.
int BatteryReadInfo(SupplyRecord* battery, int offset);
// The same from the given measurement files (tests).
int BatteryReadInfoFiles(SupplyRecord* battery, int offset, const char* volt_path, const char* temp_path);
int BatterySetCutOffVolte(const MicomSupply* supply, int enable);
int BatterySetCutOffTemp(const MicomSupply* supply, int enable);
int PowerDownHighTemp(const MicomSupply* supply);
int PowerDownLowBattery(const MicomSupply* supply);
int PowerOffTimer(const MicomSupply* supply);
int PowerDownPowerKey(const MicomSupply* supply);
int PowerOff(void);
int PowerOfReset(void);
int PowerOfHalt(void);
int uComSendCmd(int code);
int PowerRemove(void);
int GetMicomVersion(uint8_t* version);
int SetWorkingMode(void);
int UpdateLastState(int value);
int WatchDocReset(void);
int WatchDocResetPhase1(void);
int WatchDocResetPhase2(void);
int WatchDocStart(int timeout);
int WatchDocStop(void);
int BatterySystemInit(void);
int SystemRestart(void* ignored);

// ===== Timers, waits and process helpers (interface.cpp) ====================
// now + ms as an absolute time of the unit's wall clock, for condition
// waits (plat_cond_timedwait).
void MiliSecFromNow(struct timespec* deadline, int ms);
// The same from a given wall-clock reading.
void MiliSecFromTime(const struct timeval* now, struct timespec* deadline, int ms);
int KYR_waitMsecs(unsigned int ms);
timer_t KYR_Create_timer(int first_ms, int period_ms, int sig, int periodic);
timer_t KYR_Delete_timer(timer_t timer, int ignored);
int which_number(const char* text);
int get_pid_from_proc_by_name(const char* name);
int proc2pid(const char* name);
int WaitforSystemReady(void);
int WaitforAVCondition(int target);
// 1 when `path` names an existing file or folder (a status query, not an
// open), else 0.
int file_exists(const char* path);
