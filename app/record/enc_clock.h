// enc_clock.h - clock setting and the GPS time correction.
//
// The system clock and the RTC hold local time of a fixed zone nine hours
// ahead of UTC: the GPS time is shifted by 32400 s before use, and the RTC
// is written from the system clock with "hwclock -uw". Both clocks are set
// through the platform layer (plat_settime, the shell), so on the virtual
// board they are the board's, never the host's.
#pragma once

#include <time.h>

struct EnvData;

// The zone of the unit's clocks: UTC+9, fixed.
enum { ENC_ZONE_OFFSET_S = 32400 };
// How far the clock may be from the GPS time before it is corrected.
enum { ENC_GPS_TOLERANCE_S = 5, ENC_GPS_TOLERANCE_FACTORY_S = 1 };

// Value of a hexadecimal digit, 255 for anything else.
int xtod(char c);
// Sets the system clock and the RTC to a broken-down local time. 0, or -1
// for null or a time mktime rejects (a negative result); then neither
// clock changes.
int SetSysDateTime(struct tm* tm);

// The record-mode GPS clock correction, called by the status thread while
// the GPS state is 2 (valid fix) and no event recording runs. The fix
// record's time is shifted to local time in place; a clock more than 5 s
// away from it is set to it with the recording paused, stopped and
// restarted around the jump. Runs once per process: the first call that
// finds a fix time consumes it, whether or not the clock needed changing.
// Always 0.
int gpsupdate_localtime(EnvData* env);
// The factory test's variant: the same shift, a tolerance of 1 s, on every
// call, and the recording is left alone. Always 0.
int debug_gpsupdate_localtime(EnvData* env);

// The two corrections against a given reading of the system clock (the
// functions above read it with plat_time).
int gpsupdate_localtime_at(EnvData* env, time_t now);
int debug_gpsupdate_localtime_at(EnvData* env, time_t now);
// Whether the record-mode correction has run (1) or is still to come (0).
int EncGpsClockDone(void);
// Tests: the record-mode correction may run again, as in a new process.
void EncClockReset(void);
