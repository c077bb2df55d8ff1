// enc_io.h - what the record-mode procedures (enc_shutdown.h) do to the
// machine and to the servers, one entry per kind of step. The program runs
// them through the real functions (RecordIo_real); a test installs its own
// table to see the steps in order and to play time, the recorder, its
// liveness script and the servers, without threads or clocks.
#pragma once

struct EnvData;

// Commands to the system server, the audio-video server and the alarm
// process.
enum RecServerCmd {
    SRV_AV_PAUSE = 0,     // SysDrvAvPause
    SRV_AV_STOP,          // SysDrvAvStop with the 32-bit value arg
    SRV_AV_START,         // SysDrvSetAvStart
    SRV_PARKING_ENTER,    // SysDrvSetParkingEnter
    SRV_DRIVING_ENTER,    // SysDrvSetDrivingEnter
    SRV_POWER_OFF_EVENT,  // SetPowerOffEvent(arg) to the audio-video server
    SRV_ALARM_SCHEDULE,   // SendAlarmSchedule(arg)
    SRV_WAIT_AV,          // WaitforAVCondition(arg)
    SRV_COUNT
};

// Requests to the MICOM.
enum RecMicomCmd {
    MC_CUTOFF = 0,   // BatterySetCutOffVolte with enable = arg
    MC_HALT,         // PowerOfHalt
    MC_LOW_BATTERY,  // PowerDownLowBattery
    MC_HIGH_TEMP,    // PowerDownHighTemp
    MC_TIMER_OFF,    // PowerOffTimer
    MC_POWER_KEY,    // PowerDownPowerKey
    MC_WATCHDOG,     // WatchDocReset
    MC_COUNT
};

struct RecordIo {
    void (*sleep_ms)(unsigned ms);             // KYR_waitMsecs
    int (*shell)(const char* cmd);             // plat_system: the exact command text
    int (*find)(const char* name);             // proc2pid: a process id or -1
    int (*signal)(int pid, int sig);           // plat_kill
    int (*exists)(const char* path);           // file_exists
    int (*prompt)(EnvData* env, int n);        // voice_normal_play_info
    int (*server)(RecServerCmd cmd, int arg);  // the servers; the command's result
    int (*micom)(EnvData* env, RecMicomCmd cmd, int arg); // the request's result
    int (*supplyOn)(void);                     // check_dc_gio_on
    void (*save)(EnvData* env);                // systemcfgsave, WriteSystemCfgToSd(env, 1)
    int (*transparency)(int value);            // setOsdTransparency(g_UI, value)
    void (*lamp)(int line, int value);         // dm355_gio_write
};

// The table in use (the real one unless a test installed its own).
const RecordIo& recIo(void);
// Installs `io` (null: the real one); returns the table installed before.
const RecordIo* RecordIo_set(const RecordIo* io);
extern const RecordIo RecordIo_real;

// Names of the commands, for traces and tests ("SysDrvAvPause", ...).
const char* RecServerCmdName(RecServerCmd cmd);
const char* RecMicomCmdName(RecMicomCmd cmd);

// Sends `sig` to the first process named `name`, only when one runs.
// Returns 1 when it was sent, 0 when none runs.
int RecSignalNamed(const char* name, int sig);
