// sysserver.h - the system server stand-in's answers, apart from its
// queue loop so a test can drive it: keeps the values the clients set,
// the recording-mode record, the GPS state and fix, the configuration and
// the audio-video state, and answers every command in its shape.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "msg/sys_msg_drv.h"

// Board ms the audio-video state takes to follow a stop or start.
#define SYSSERVER_AV_DELAY_MS 1500

struct SysServerState {
    std::map<int, std::vector<uint8_t>> values; // last payload of each Set command
    uint8_t recMode[20] = {1};                  // driving, no event
    int avState = 0;                            // 0 stopped, 1 running
    int avTarget = 0;
    int64_t avChangeAt = 0; // board ms at which avState becomes avTarget
    // Effects for the program around the logic.
    int recording = 0;      // recording should run
    int recStarts = 0;      // counts starts of recording
    int marker = 0;         // 1 "/tmp/avstop.act", 2 "/tmp/avstart.act" to create
    int quit = 0;           // SendSysQuitCmd arrived
};

// Size of what an exact Get of `command` returns while nothing was set.
int SysServerDefaultSize(int command);

// What one request brought.
struct SysRequestSeen {
    std::vector<uint8_t> payload; // the bytes at the request's offset (up to its length)
    bool payloadRead = false;     // false when they lay outside the segment
};

// Handles the request in `m` (as received: target 1) against segment
// `shm`: reads its payload, updates the state, leaves Get answers in the
// segment and turns `m` into the reply. `event_active` overlays an event
// on the recording-mode record. Returns true when a reply is due.
bool SysServerHandle(SysServerState& s, SysMessage& m, int shm, int64_t now_ms, bool event_active,
                     SysRequestSeen* seen);

// Serves requests of type 1 on `qid` until SendSysQuitCmd or a queue
// error; `now` and `event` supply board time and the event overlay,
// `after` runs after each request (trace, effects). For tests and the
// stand-in program alike.
typedef int64_t (*SysNowFn)(void);
typedef bool (*SysEventFn)(void);
typedef void (*SysAfterFn)(SysServerState& s, const SysMessage& request, const SysRequestSeen& seen);
int SysServerServe(int qid, int shm, SysServerState& s, SysNowFn now, SysEventFn event, SysAfterFn after);
