// system_conf.h - the recorder's configuration record: defaults, the NAND
// copy, the one-shot override files and marker files of the card, and the
// start-up order that interleaves them with the storage preparation.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct EnvData;

// 41 little-endian signed 32-bit words, stored byte for byte in
// "/mnt/nand/system/qm7/qm7.cfg" and sent to the system server as is.
struct SystemConfig {
    int32_t recordVersion;     //   0: 1 in a stored record
    int32_t recordSize;        //   4: byte length of the stored record
    int32_t deviceType;        //   8: voice-prompt set
    int32_t resolution;        //  12
    int32_t quality;           //  16
    int32_t frameRate;         //  20
    int32_t reversal;          //  24
    int32_t brightness;        //  28
    int32_t sharpness;         //  32
    int32_t contrast;          //  36
    int32_t sound;             //  40: audio recording on
    int32_t speakerVolume;     //  44: prompt volume step
    int32_t reserved48;        //  48
    int32_t mute;              //  52: prompts silenced
    int32_t sensitivityDrive;  //  56
    int32_t sensitivityPark;   //  60
    int32_t eventNum;          //  64
    int32_t motionNum;         //  68
    int32_t manualNum;         //  72
    int32_t parking;           //  76
    int32_t autoParking;       //  80: ACC input chooses driving or parking
    int32_t motion;            //  84
    int32_t battery12;         //  88: cut-off, 100 mV units, 0 = none
    int32_t timeOff;           //  92: parking time-off index
    int32_t tempOff;           //  96
    int32_t speed;             // 100
    int32_t hourFormat;        // 104: 0 = 24-hour clock
    int32_t eventOverwrite;    // 108
    int32_t motionOverwrite;   // 112
    int32_t manualOverwrite;   // 116
    int32_t timeZone;          // 120
    int32_t reserved124;       // 124
    int32_t reserved128;       // 128
    int32_t security;          // 132: security-lamp mode
    int32_t reserved136;       // 136
    int32_t reserved140;       // 140
    int32_t partition;         // 144: card partition split
    int32_t reserved148;       // 148
    int32_t reserved152;       // 152
    int32_t battery24;         // 156: cut-off, 100 mV units, 0 = none
    int32_t sensitivityPreset; // 160
};
static_assert(sizeof(SystemConfig) == 164, "SystemConfig is the 164-byte stored record");
static_assert(offsetof(SystemConfig, recordSize) == 4 && offsetof(SystemConfig, sound) == 40, "field offsets are the stored layout");
static_assert(offsetof(SystemConfig, battery12) == 88 && offsetof(SystemConfig, timeZone) == 120, "field offsets are the stored layout");
static_assert(offsetof(SystemConfig, security) == 132 && offsetof(SystemConfig, battery24) == 156, "field offsets are the stored layout");
static_assert(offsetof(SystemConfig, partition) == 144, "field offsets are the stored layout");
static_assert(offsetof(SystemConfig, sensitivityPreset) == 160, "field offsets are the stored layout");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the stored record is little-endian and is read and written raw"
#endif

#define SYSTEM_CFG_FILE "/mnt/nand/system/qm7/qm7.cfg"
#define SYSTEM_CFG_VERSION 1

// Marker files of the card's "setting" folder, set by ReadSystemCfgFromSd.
extern int g_QualityCheck; // "setdebug.dat": factory test at start
extern int g_FactoryCheck; // "setfactory.dat": gpsfeed only, factory test
extern int g_GpsDebug;     // "setgpslog.dat": gpslog instead of gpsfeed
extern int g_AXIS_Log;     // "setaxislog.dat": G-sensor samples logged
extern int g_GpsReset;     // "setgpsreset.dat": GPS reset exported

// Fills `cfg` with the built-in defaults (`deviceType` from `device_type`).
void SystemCfgDefaults(SystemConfig* cfg);
// 1 when the settings allow `value` in `field` (one table of ranges and
// defaults for every field of the record), else 0.
int SystemCfgValueAllowed(int32_t SystemConfig::*field, int32_t value);
// Replaces every field the settings do not allow by its default; returns
// the number of fields replaced.
int SystemCfgCheck(SystemConfig* cfg);

// Defaults, storage preparation, then LoadSystemConf. 0, or -1 without
// `cfg` or with unusable flash or card.
int InitSystemConf(EnvData* env);
// The configuration part of the start, once the flash and the card are
// ready: the NAND copy, the card's overrides (ImportSystemCfg), a
// partition-change reformat, the card's folders, the server exports. 0, or
// -1 without `cfg`.
int LoadSystemConf(EnvData* env);
// The card's overrides into the settings, the NAND copy, the card's files
// and version file, then the consumed overrides deleted (in this order, so
// that a power cut never loses an override). The number of overrides
// read (0 without a card), or -1 without `cfg`.
int ImportSystemCfg(EnvData* env);
// -1 without `cfg` or without a stored file, else 0 (also when the stored
// record was not taken). Fields of a taken record that the settings do not
// allow take their defaults, and the stored copy is then rewritten.
int ReadSystemCfgFromNand(EnvData* env);
// -1 without `cfg`, else the number of override files opened.
// The files read stay on the card until ConsumeSystemCfgOverrides.
int ReadSystemCfgFromSd(EnvData* env);
// Deletes the override files the last ReadSystemCfgFromSd consumed (read,
// unopenable, or deleted unread) and syncs; the number deleted.
int ConsumeSystemCfgOverrides(void);
// Writes the NAND copy for n > 0. -1 without `cfg`, else 0.
int WriteSystemCfgToNand(EnvData* env, int n);
// Frees `cfg` (the recording-mode record is held by value).
void DeinitSystemConf(EnvData* env);

// The override files of the card's "setting" folder, in processing order.
int SystemCfgOverrideCount(void);
const char* SystemCfgOverrideFile(int index); // null out of range

// Loads a stored record from `data` over `cfg`: only when its first word is
// the record version; the stored length word decides how much, clamped to
// the record (a longer record from a later layout keeps its known fields).
// Returns 1 when the record was taken, 0 when not.
int LoadSystemCfgRecord(SystemConfig* cfg, const uint8_t* data, size_t len);

// Replaces `path` with `len` bytes so that a power cut at any moment leaves
// either the old or the new contents: a temporary file in the same folder,
// flushed to the medium, renamed over the old one, the folder flushed. 0 or
// -1.
int WriteFileAtomic(const char* path, const void* data, size_t len);
// Creates a folder and flushes its parent, so that the folder (and what
// is later stored in it) survives a power cut. 0 or -1 (mkdir's errno).
int MakeDirFlushed(const char* path, mode_t mode);
// 1 when the file at `path` holds exactly these `len` bytes, else 0
// (missing, unreadable, shorter, longer or different).
int FileHolds(const char* path, const void* data, size_t len);
// Stamps `cfg` as a current record and stores it with WriteFileAtomic.
int WriteSystemCfgFile(const char* path, SystemConfig* cfg);
