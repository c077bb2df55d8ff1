// Clock setting and the GPS time correction.
#include "app/record/enc_clock.h"

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <limits>

#include "app/main.h"
#include "app/record/enc_io.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "msg/sys_records.h"
#include "platform/platform.h"

namespace {

// 1 once the record-mode correction has run: once per process.
std::atomic<int> sGpstime_init{0};

constexpr unsigned kSettleMs = 2000;   // after the jump, before the recorder stops
constexpr unsigned kScheduleGapMs = 100;

// The system clock, then the RTC from it.
void set_clocks(time_t t) {
    plat_settime(t);
    recIo().shell("hwclock -uw");
}

// A fix time the clock can take: a fix record without a time holds 0, and
// a record from outside may hold anything. The shifted time must fit the
// unit's time_t.
bool usable_fix_time(double utc) {
    const double latest = static_cast<double>(std::numeric_limits<time_t>::max()) - ENC_ZONE_OFFSET_S;
    return isfinite(utc) && utc > 0 && utc < latest;
}

// Shifts the fix record's time to local time, in place (the record holds
// local time until the next fix overwrites it), and gives it in whole
// seconds. False, with the record untouched, when it holds no usable time.
bool local_fix_time(EnvData* env, time_t* local) {
    bool ok = false;
    env->gpsFix.update([&](GpsData& fix) {
        if (!usable_fix_time(fix.fixTime))
            return;
        fix.fixTime += ENC_ZONE_OFFSET_S;
        *local = static_cast<time_t>(fix.fixTime);
        ok = true;
    });
    return ok;
}

bool within(time_t a, time_t b, long long tolerance) {
    return llabs(static_cast<long long>(a) - static_cast<long long>(b)) <= tolerance;
}

// Recording again in the mode the unit is in, as after a mode change.
void restart_recording(EnvData* env) {
    const RecordIo& io = recIo();
    if (g_rec.parking_mode == 1) {
        io.server(SRV_PARKING_ENTER, 0);
        io.server(SRV_AV_START, 0);
        if (env->recMode.load().byte2 == 0)
            io.server(SRV_ALARM_SCHEDULE, 1);
        return;
    }
    io.server(SRV_DRIVING_ENTER, 0);
    io.server(SRV_AV_START, 0);
    io.server(SRV_ALARM_SCHEDULE, 1);
    io.sleep_ms(kScheduleGapMs);
    io.server(SRV_ALARM_SCHEDULE, 2);
}

// The jump happens with the recording paused; the file written across it
// is ended and a new one started under the new time. A recorder found
// dead lights the error display (WaitAviSaveStop); recording is restarted
// all the same.
void correct_with_recording_stopped(EnvData* env, time_t local) {
    const RecordIo& io = recIo();
    io.server(SRV_AV_PAUSE, 0);
    set_clocks(local);
    io.sleep_ms(kSettleMs);
    WaitAviSaveStop(env, g_rec.parking_mode == 1 ? REC_ERROR_PARKING : REC_ERROR_DRIVING);
    restart_recording(env);
    env->recReady = 1;
}

} // namespace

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
    set_clocks(t);
    return 0;
}

int gpsupdate_localtime_at(EnvData* env, time_t now) {
    if (sGpstime_init.load() != 0)
        return 0;
    time_t local;
    if (!local_fix_time(env, &local))
        return 0; // no time to take yet: the next fix is tried
    if (!within(local, now, ENC_GPS_TOLERANCE_S))
        correct_with_recording_stopped(env, local);
    sGpstime_init = 1;
    return 0;
}

int gpsupdate_localtime(EnvData* env) { return gpsupdate_localtime_at(env, plat_time()); }

int debug_gpsupdate_localtime_at(EnvData* env, time_t now) {
    time_t local;
    if (local_fix_time(env, &local) && !within(local, now, ENC_GPS_TOLERANCE_FACTORY_S))
        set_clocks(local);
    return 0;
}

int debug_gpsupdate_localtime(EnvData* env) { return debug_gpsupdate_localtime_at(env, plat_time()); }

int EncGpsClockDone(void) { return sGpstime_init.load(); }

void EncClockReset(void) { sGpstime_init = 0; }
