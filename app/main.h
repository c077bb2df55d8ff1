// main.h - the controller's entry, its one user-interface environment
// record, the screen table and dispatcher, the signal handler and the lamp
// pattern thread.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <stdint.h>

#include <atomic>

#include "platform/dmai.h"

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

// The user-interface environment. Each field has one writer; readers
// tolerate a stale value.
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
    int screen;
    int videoStd;
    char* selectedFile;
    SystemConfig* cfg;
    uint8_t* recMode;  // 20-byte recording-mode record
    uint8_t* gpsFix;   // 80-byte GpsData
    int16_t* axis;     // x, y, z
    int* battery;      // whole volts, tenths, temperature reading
    uint8_t aeTarget;
    pthread_t workerThreads[4];
    pthread_t axisThread;
    int securityLed;
    int timeOffIdx;
    int testSwitches[2];
    int bootPartition;
    int voltOffset;
    int tempLimit;
    int errorKind;
    int recReady;
};

// Argument of the lamp pattern thread; stays valid until the thread ended.
struct PatternArg {
    int mode;
    std::atomic<int> stop;
};

extern EnvData g_env;
extern char System_Ver[256];
extern char Micom_Ver[256];
extern Display_Handle hDisp;
extern int numBufs;
struct UI_Object;
extern UI_Object* g_UI;
extern uint16_t device_type;
extern volatile int g_sdrepair_mode;
extern volatile int g_avi_stop;
extern timer_t gDcTimer;      // supply-loss timer, 0 when none (record mode)
extern timer_t gBatteryTimer; // battery timer, 0 when none (record mode)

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
