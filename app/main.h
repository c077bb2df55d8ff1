// main.h - the controller's entry, its one user-interface environment
// record, the screen table and dispatcher, the signal handler and the lamp
// pattern thread.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <stdint.h>

#include <atomic>

#include "app/shared_record.h"
#include "devices/interface.h"
#include "msg/sys_records.h"
#include "platform/dmai.h"
#include "platform/lock_free.h"

struct SystemConfig;
typedef struct Font_Object* Font_Handle;

// Screen numbers of the dispatcher; any other number behaves like 0.
enum {
    SCREEN_NONE = 0,
    SCREEN_ENCODE = 1,
    SCREEN_PLAY_REC = 2,
    SCREEN_PLAY_EVENT = 3,
    SCREEN_PLAY_MOTION = 4,
    SCREEN_PLAY_MANUAL = 5,
    SCREEN_LIST_REC = 6,
    SCREEN_LIST_EVENT = 7,
    SCREEN_LIST_MOTION = 8,
    SCREEN_LIST_MANUAL = 9,
    SCREEN_PLAYBACK = 10,
    SCREEN_SETTING = 11,
    SCREEN_FORMAT_MENU = 12,
    SCREEN_FORMATTING = 13,
    SCREEN_EMPTY = 14,
    SCREEN_DEBUG = 15,
};

// The accelerations of the latest G-sensor sample, signed 16-bit per axis.
struct AxisRecord {
    int16_t x;
    int16_t y;
    int16_t z;
};
static_assert(sizeof(AxisRecord) == 6, "the acceleration record is three 16-bit values");

// The user-interface environment. Each field has one writer; readers
// tolerate a stale value. Fields that threads share while they run are
// atomics or records under their own lock (their writers are named); the
// others are set before the threads that read them start, or are used by
// one thread only.
struct EnvData {
    const char* productName;
    int serverPid;
    int shmUserId;
    KeyRecord* hIr;
    KeyRecord* keyScratch;
    KeyRecord* hSysKey;
    KeyRecord* sysKeyScratch;
    int lastKey;
    int lastSysKey;
    Display_Handle hDisplay;
    Buffer_Handle hOsdBuf;
    Font_Handle hFont;
    std::atomic<int> screen{0}; // the screens (main thread); read by the factory-test and record threads
    int videoStd;
    char* selectedFile;
    SystemConfig* cfg;
    // Writers: the record screen (mode) and the status thread (the record
    // fetched from the server); read by the LED, power and clock work.
    SharedRecord<RecModeRecord> recMode;
    SharedRecord<GpsData> gpsFix;     // writer: the status thread
    SharedRecord<AxisRecord> axis;    // writer: the G-sensor thread
    SharedRecord<SupplyRecord> battery; // writers: the record screen's loop, the power threads
    uint8_t aeTarget;
    pthread_t workerThreads[4];
    pthread_t axisThread;
    std::atomic<int> securityLed{0}; // writers: start-up, record-mode keys; read by the LED thread
    int timeOffIdx;
    int testSwitches[2];
    int bootPartition;
    int voltOffset;
    int tempLimit;
    std::atomic<int> errorKind{0}; // writers: power supervision, clock correction; read by the LED thread
    std::atomic<int> recReady{0};  // writers: record screen, power and clock work
};

// The lamp patterns of the pattern thread (`PatternArg` mode), 100 ms a tick.
enum {
    PATTERN_UPGRADE = 0,     // system upgrade: pair C lamp 1 lit, lamp 2 blinking fast
    PATTERN_FORMAT = 1,      // card format at start-up: pair B blinking every 200 ms
    PATTERN_CARD_FAILED = 2, // card not writable: pair C blinking every 500 ms
    PATTERN_MENU = 3,        // settings requested at start: pair B blinking every 500 ms
    PATTERN_ALL = 4,         // (no user) every line blinking every 500 ms
    PATTERN_QUALITY = 5,     // quality check: lamp 1's and lamp 2's channels in turn
    PATTERN_MODE_COUNT = 6,  // any other mode writes nothing
};

// Argument of the lamp pattern thread; stays valid until the thread ended.
struct PatternArg {
    int mode;
    std::atomic<int> stop; // writer: the starter; read before every tick
};

// A running pattern thread and its argument, owned by the starter.
// LampPattern_stop ends it and waits for it; stopping a pattern that is not
// running does nothing. A pattern never stopped runs for the program.
struct LampPattern {
    PatternArg arg{};
    pthread_t thread{};
    int running = 0;
};
void LampPattern_start(LampPattern* p, int mode);
void LampPattern_stop(LampPattern* p);

extern EnvData g_env;
extern char System_Ver[256];
extern char Micom_Ver[256];
extern Display_Handle hDisp;
extern int numBufs;
struct UI_Object;
extern UI_Object* g_UI;
// The voice set: written while the configuration is imported at start-up,
// read by every thread that plays a prompt.
extern std::atomic<uint16_t> device_type;
// Writer: the SIGUSR1 handler (1); the card repair of the status thread
// clears it.
extern std::atomic<int> g_sdrepair_mode;
// Writer: the SIGUSR2 handler (1); the power procedures clear and poll it.
extern std::atomic<int> g_avi_stop;
// Writers: the power threads (create) and the signal worker (delete on
// SIGINT and SIGTERM); null when none.
extern std::atomic<timer_t> gDcTimer;      // supply-loss timer (record mode)
extern std::atomic<timer_t> gBatteryTimer; // battery timer (record mode)
static_assert(dvr_atomic_lock_free<int>(), "flags set by signal handlers must be lock-free");

EnvData* KYR_GetEnvData(void);
int showDemoInterface(EnvData* env, int* quitFlag);
int detectVideoStandard(void);
// The standard of a mode file's text (its first five characters).
int videoStdFromMode(const char* mode);
int clearOSD(void);
void signalHandler(int sig, siginfo_t* info, void* context);
int FWUpgradeThrFxn(PatternArg* arg);
// One 100 ms tick n of pattern `mode`: writes its lamp lines; t is the
// pattern's toggle.
void FWUpgradePatternTick(int mode, int n, int& t);
void* FWUpgradeThread(void* arg); // pthread entry for FWUpgradeThrFxn

// The controller's start-up and dispatcher loop; never returns normally.
int dvrctl_main(int argc, char** argv);
// The same, but where the start-up leaves for record mode, `screen` opens
// instead: the board's way into the playback browser, which no screen of
// the controller leads to (the program `dvrctl_playback`).
int dvrctl_main_opening(int argc, char** argv, int screen);
