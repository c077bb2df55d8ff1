// gps_inf.h - the publication layer of the GPS programs: the GPS state and
// the fix record towards the system server (client 7), the software
// receiver-power flag and the quit flag set by SIGINT.
#pragma once

#include <atomic>

// Set by the SIGINT handler; the programs' loops poll it.
extern std::atomic<int> Quit_flag;

// Opens the system-server driver as client 7, the 80-byte send copy and the
// state lock; sets the power flag. SysDrvInit's result, or -1.
int InitSys2GPS(void);
// Power flag off, copy freed, lock destroyed, driver closed. 0.
int DeinitSys2GPS(void);
// type 1: the 4-byte GPS state; type 2: a GpsData fix (the send copy gets
// its time, position, speed and calendar fields). -1 for a null pointer, a
// zero or too short length, or another type.
int SendMsg2Server(int type, void* data, int length);

// gps_state under the lock.
int IsGpsActive(void);
void SetGpsState(int state);
// SetGpsState, then the state to the server (a type 1 message).
void gps_publish_state(int state);

// Software receiver-power flag; no hardware is switched.
void gps_power_on(void);
void gps_power_off(void);
int gps_power_state(void);

// SIGINT handler of gpsfeed: sets Quit_flag.
void signalHandler(int sig);
// Installs `handler` for `sig` (empty mask, no flags, so blocking calls are
// interrupted). sigaction's result.
int gps_attachSignalHandler(int sig, void (*handler)(int));
