// startup.h - the start-up screen: starts the system server and a GPS
// program once per controller process, announces how the previous run
// ended, and chooses record mode or the factory test.
#pragma once

struct EnvData;

// Always 2; sets `screen` to 1 (record mode) or 15 (factory test).
int startupFxn(EnvData* env);

// The prompt of the first start-up: 23 after an orderly end (`lastMode` 0)
// or on a card without markers (255) with the ignition on, 3 after a
// high-temperature switch-off, else 0 (none). `accOn` is read only when it
// matters, so it is asked for through a callback.
int startupPrompt(int lastMode, int (*accOn)(void));
// The shell command that starts the GPS program in the background.
const char* startupGpsCommand(int factory, int gpsDebug);
