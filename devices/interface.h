// interface.h - device services shared by the controller's threads: the
// MICOM link (supply, power-down, watchdog) and the timers, waits and
// process helpers.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

struct EnvData;

// ===== MICOM link (interface_micom.cpp) =====================================
// battery[0..2] = whole volts, tenths, raw temperature; a file that cannot
// be read leaves its fields unchanged. Returns 0.
int BatteryReadInfo(int* battery, int offset);
// The same from the given measurement files (tests).
int BatteryReadInfoFiles(int* battery, int offset, const char* volt_path, const char* temp_path);
int BatterySetCutOffVolte(EnvData* env, int enable);
int BatterySetCutOffTemp(EnvData* env, int enable);
int PowerDownHighTemp(EnvData* env);
int PowerDownLowBattery(EnvData* env);
int PowerOffTimer(EnvData* env);
int PowerDownPowerKey(EnvData* env);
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
