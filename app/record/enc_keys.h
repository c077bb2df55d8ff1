// enc_keys.h - the record-mode keys: the press classifier as the record
// screen runs it on every pass, and the key handler.
//
// While recording, the four front keys are the driver's controls:
//
//   D short       manual event clip (the alarm process's manual trigger)
//   C short       microphone on/off (the AV server is told at once)
//   C long        speaker mute on/off (a speaker switched on at volume 0
//                 gets volume 4)
//   C and D held  security light bar on/off
//   B long        power-off: DC_LowPower (prompts 18 and 8), the MICOM's
//                 power-key command, then the main loop sleeps 50 s
//
// Each setting change raises its announcement flag (g_rec.sUpdateVoiceRec,
// sUpdateAudiovolum, f_playsecled); the status thread plays the prompt,
// counts the change for saving and clears the flag. While a flag is set,
// further presses of that control are ignored, not queued.
#pragma once

#include <stdint.h>

#include "platform/dmai.h"

struct EnvData;
struct AvSystemInfo;

// Classifies the snapshot of the last key event for `*key` (the code just
// received, or 0 on a time-out pass), with the record screen's own
// classifier state and the record-mode hold times. On return `*key` is the
// code to act on, or 0. Returns keyAttribute2's result.
int EncKeyClassify(const KeyRecord* snapshot, int* key);
// The same at a given monotonic time (tests).
int EncKeyClassifyAt(const KeyRecord* snapshot, int* key, int64_t nowUs);
// Forgets a pending press (tests).
void EncKeyClassifyReset(void);

// Acts on one classified key code; always 0, never sets `leave`.
int keyAction(int code, Display_Handle display, EnvData* env, int* leave);

// The two messages of the keys that the shutdown table (enc_io.h) does not
// carry. The program sends them through the drivers; a test installs its
// own table to see them.
struct EncKeyIo {
    int (*forceRecord)(void);                    // SendAlarmForceRecTrigger
    int (*systemInfo)(const AvSystemInfo* info); // SetSystemInfoMsg
};
// Installs `io` (null: the drivers); returns the table installed before.
const EncKeyIo* EncKeyIo_set(const EncKeyIo* io);
