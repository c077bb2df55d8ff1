// gps_inf.cpp - see gps_inf.h.
#include "gps/gps_inf.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "gps/nmea_parser.h"
#include "msg/sem_util.h"
#include "msg/sys_msg_drv.h"

// Atomic so the store made by signalHandler while a loop is running is read whole by the loops
// that poll it.
std::atomic<int> Quit_flag{0};

namespace {

// The system server knows the GPS programs as client 7.
constexpr int kGpsClient = 7;

int gps_state = GPS_STATE_NONE;
// Null before InitSys2GPS, after DeinitSys2GPS and when MakeSem failed; the lock users below then
// go on without it.
SemHandle hndlGPSSem = nullptr;
// The send copy for type 2 messages. It is calloc'd, so any GpsData field that SendMsg2Server does
// not copy stays 0; while it is null a fix is dropped and 0 returned.
GpsData* gpDstGPS = nullptr;
std::atomic<int> power_state{0};

} // namespace

int InitSys2GPS(void)
{
    // Every part is set up even when an earlier one failed: publications then
    // fail one by one instead of the program stopping.
    int result = SysDrvInit(kGpsClient);
    gpDstGPS = static_cast<GpsData*>(calloc(1, sizeof(GpsData)));
    if (gpDstGPS == nullptr)
        result = -1;
    hndlGPSSem = MakeSem();
    if (hndlGPSSem == nullptr)
        result = -1;
    gps_power_on();
    // Any negative result becomes -1, and a part that failed forces -1: SysDrvInit giving 3 with
    // MakeSem failing returns -1, and SysDrvInit giving -5 also returns -1.
    return result < 0 ? -1 : result;
}

int DeinitSys2GPS(void)
{
    gps_power_off();
    free(gpDstGPS);
    gpDstGPS = nullptr;
    if (hndlGPSSem != nullptr)
        DestroySem(hndlGPSSem);
    hndlGPSSem = nullptr;
    SysDrvExit();
    return 0;
}

int SendMsg2Server(int type, void* data, int length)
{
    if (data == nullptr || length <= 0)
        return -1;
    if (type == 1)
        return SysDrvSetGPSState(data, length);
    if (type != 2)
        return -1;
    // A type 2 message must hold a whole GpsData; passing an int's 4 bytes returns -1 before
    // anything is copied.
    if (length < static_cast<int>(sizeof(GpsData)))
        return -1;
    if (gpDstGPS == nullptr)
        return 0;
    const GpsData* fix = static_cast<const GpsData*>(data);
    gpDstGPS->fixTime = fix->fixTime;
    gpDstGPS->latitude = fix->latitude;
    gpDstGPS->longitude = fix->longitude;
    gpDstGPS->speedKmh = fix->speedKmh;
    gpDstGPS->fixDate.tm_sec = fix->fixDate.tm_sec;
    gpDstGPS->fixDate.tm_min = fix->fixDate.tm_min;
    gpDstGPS->fixDate.tm_hour = fix->fixDate.tm_hour;
    gpDstGPS->fixDate.tm_mday = fix->fixDate.tm_mday;
    gpDstGPS->fixDate.tm_mon = fix->fixDate.tm_mon;
    gpDstGPS->fixDate.tm_year = fix->fixDate.tm_year;
    return SysDrvSetGPSFixData(gpDstGPS, sizeof(GpsData));
}

// Before InitSys2GPS there is no lock; the programs are single-threaded, so
// the state is still read and written.
int IsGpsActive(void)
{
    bool locked = SemWait(hndlGPSSem) == 0;
    int state = gps_state;
    // Released only when SemWait succeeded, so a failed wait never gives back a lock it did not
    // take.
    if (locked)
        SemRelease(hndlGPSSem);
    return state;
}

void SetGpsState(int state)
{
    bool locked = SemWait(hndlGPSSem) == 0;
    gps_state = state;
    if (locked)
        SemRelease(hndlGPSSem);
}

void gps_publish_state(int state)
{
    SetGpsState(state);
    // The local state is set first; the message carries the address of the by-value parameter, so
    // sizeof(state) bytes are sent.
    SendMsg2Server(1, &state, sizeof(state));
}

void gps_power_on(void) { power_state = 1; }

void gps_power_off(void) { power_state = 0; }

int gps_power_state(void) { return power_state; }

void signalHandler(int sig) { Quit_flag = 1; }

int gps_attachSignalHandler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(sig, &sa, nullptr);
}
