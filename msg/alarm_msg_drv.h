// alarm_msg_drv.h - one-way event messages to the alarm process on the
// queue with key 0x542C7AE6. Nothing is answered and no lock is taken.
// The send functions are generated from alarm_msg_events.def and return
// the send's result (0 or -1).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ALARM_MSG_KEY 0x542C7AE6

// The 28-byte message; the 24 bytes after `target` travel on the queue.
struct AlarmMessage {
    int32_t target; // 1
    int32_t sender; // always 0
    int32_t event;
    int32_t argument; // schedule value
    int32_t detail;   // motion-detection argument
    int32_t detail2;  // motion audio, first word
    int32_t detail3;  // motion audio, second word
};
static_assert(sizeof(AlarmMessage) == 28, "AlarmMessage is 28 bytes");
static_assert(offsetof(AlarmMessage, event) == 8 && offsetof(AlarmMessage, argument) == 12, "AlarmMessage layout");
static_assert(offsetof(AlarmMessage, detail) == 16 && offsetof(AlarmMessage, detail3) == 24, "AlarmMessage layout");

enum AlarmEventCode {
#define ALARM_EVT(code, name, args) ALARMEVT_##name = code,
#include "msg/alarm_msg_events.def"
#undef ALARM_EVT
};

// Name of an event code, or null for an unused code.
const char* AlarmEventName(int code);

int AlarmDrvInit(int proc);
// The same on another key (the tests' private queue).
int AlarmDrvInitKey(int proc, int key);
int AlarmDrvExit(void);
void SetAlarmProcId(int proc);
void AlarmSaveQid(int qid);
// The stored process number and queue identifier.
int AlarmGetProcId(void);
int AlarmGetQid(void);

#define ALARM_DECL_NONE(name) int name(void);
#define ALARM_DECL_ARGUMENT(name) int name(int value);
#define ALARM_DECL_DETAIL(name) int name(int detail);
#define ALARM_DECL_DETAIL23(name) int name(int detail2, int detail3);
#define ALARM_EVT(code, name, args) ALARM_DECL_##args(name)
#include "msg/alarm_msg_events.def"
#undef ALARM_EVT
#undef ALARM_DECL_NONE
#undef ALARM_DECL_ARGUMENT
#undef ALARM_DECL_DETAIL
#undef ALARM_DECL_DETAIL23
