// cfg_export.h - the configuration published for the card, the PC viewer
// and the other processes, and the two savers the controller calls after a
// setting changed.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct EnvData;
struct SystemConfig;
struct RecModeRecord;

#define SETUP_CFG_SIZE 356
#ifndef SYSTEM_VERSION_TEXT
#define SYSTEM_VERSION_TEXT "1.46" // the system version shown to the PC viewer
#endif

// UpdateSystemCfgToServer also chooses `BOOT_MODE` (app/record/state.h)
// for the record-mode screen: 3 driving, 2 parking.

// "/mnt/mmc/setting/setting.dat" (with a card; rewritten for n > 0 and
// whenever it does not hold the text of the settings in use: missing,
// empty, torn or stale). Replaced whole, never rewritten in place. -1
// without `cfg` or when the file cannot be written, else 0.
int WriteSystemCfgToSd(EnvData* env, int n);
// "/mnt/mmc/setting/setup.cfg" (with a card; for n > 0 and whenever it
// does not hold the image of the settings in use). -1 without `cfg`, else 0.
int WriteSystemCfgToSdCfg(EnvData* env, int n);
// Builds "setup.cfg" and replaces the card's file whole; 0.
int MainQM7ConfigToDataStructure(EnvData* env);
// Chooses the recording mode from the ACC input and writes the "/tmp"
// exports for the servers; 0.
int UpdateSystemCfgToServer(EnvData* env);
// Runs SaveCfgDataToTMP; 1.
int systemcfgsavetmp(EnvData* env);
// Runs SaveCfgData; 1.
int systemcfgsave(EnvData* env);
// The settings text into "/tmp/setting.dat" for a later commit. 0, or -1
// when the file cannot be created.
int SaveCfgDataToTMP(SystemConfig* cfg, const RecModeRecord* recMode);
// Commit: the record to NAND, then "/tmp/setting.dat" onto the card (the
// card's text replaced whole). 0.
int SaveCfgData(SystemConfig* cfg, const RecModeRecord* recMode);

// The 24 lines of the settings text into `buf`; returns the text's length
// (snprintf's rule: the length it needs when `size` is too small).
int FormatSettingText(const SystemConfig* cfg, char* buf, size_t size);
// The 356-byte "setup.cfg" image of `cfg`; `securityLed` chooses whether
// the security mode is shown.
void BuildSetupCfg(const SystemConfig* cfg, int securityLed, uint8_t image[SETUP_CFG_SIZE]);
