// Clock setting and the GPS time correction of record mode.
//
// xtod and SetSysDateTime are what the clock-setting file needs; the GPS
// correction is a placeholder that changes nothing. The clock work
// replaces this file whole.
#include "app/record/enc_clock.h"

#include "platform/platform.h"

int xtod(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 255;
}

int SetSysDateTime(struct tm* tm) {
    if (tm == nullptr)
        return -1;
    const time_t t = mktime(tm);
    if (t < 0)
        return -1;
    plat_settime(t);
    plat_system("hwclock -uw");
    return 0;
}

int gpsupdate_localtime(EnvData*) { return 0; }
