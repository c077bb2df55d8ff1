// enc_clock.h - clock setting and the GPS time correction of record mode.
#pragma once

#include <time.h>

struct EnvData;

// Value of a hexadecimal digit, 255 for anything else.
int xtod(char c);
// Sets the system clock and the hardware clock to a broken-down local
// time. 0, or -1 for null or a time mktime rejects.
int SetSysDateTime(struct tm* tm);
// The record-mode GPS clock correction (status thread); always 0.
int gpsupdate_localtime(EnvData* env);
