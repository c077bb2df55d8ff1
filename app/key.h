// key.h - the two key readers (front keys on "/dev/input/event0", the power
// key on "/dev/input/event1"), the hand-over of their events to the screens,
// the code table, and the press classifier each screen module runs on its
// own state.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/dmai.h"

struct EnvData;

// Controller key codes (what `_Kyr_key_map` yields and the screens act on).
enum {
    KYR_KEY_A = 0x30041,
    KYR_KEY_B = 0x30042,
    KYR_KEY_C = 0x30043,
    KYR_KEY_D = 0x30044,
    KYR_KEY_UP = 0x301C,
    KYR_KEY_POWER = 0x300C,
    KYR_KEY_RECORD = 0x3177,
    KYR_KEY_STOP = 0x3176,
    KYR_KEY_SLEEP = 0x3026,
    KYR_KEY_LONG = 0x10,    // added to a key's code for a long press
    KYR_KEY_C_D = 0x30085,  // C and D held together
    KYR_KEY_C_B = 0x30051,  // C and B held together (same number as A long)
};

// The record layout of one input event on the recorder's devices.
struct KeyInputEvent {
    int32_t sec;
    int32_t usec;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(KeyInputEvent) == 16, "input events are 16 bytes");
static_assert(offsetof(KeyInputEvent, usec) == 4 && offsetof(KeyInputEvent, type) == 8, "input event layout");
static_assert(offsetof(KeyInputEvent, code) == 10 && offsetof(KeyInputEvent, value) == 12, "input event layout");

// Front keys: the reader stores the event in `hIr` and `lastKey` under
// gkeyConMutex and signals gkeyRunCond. System key: the same with
// `hSysKey`, `lastSysKey` and the gkeySys pair.
extern pthread_cond_t gkeyRunCond;
extern pthread_mutex_t gkeyConMutex;
extern pthread_cond_t gkeySysRunCond;
extern pthread_mutex_t gkeySysConMutex;

// Controller code of a Linux key code; codes not in the table unchanged.
int _Kyr_key_map(int linuxCode);

// Reader thread bodies; -1 when they cannot start, else they never return.
int keyThrFxn(EnvData* env);
int KeySysThrFxn(EnvData* env);
// System-key reader on another device (tests).
int KeySysThrFxnOn(EnvData* env, const char* device);

// Stores one event read from the front device into the environment and
// wakes the screen, as the reader does; events with code 0 are ignored.
void keyStoreEvent(EnvData* env, const KeyInputEvent* ev);
// The same for the system device: `lastSysKey` always, the one-slot
// mailbox `hSysKey` only while it is empty.
void KeySysStoreEvent(EnvData* env, const KeyInputEvent* ev);

// Screen side of the front keys: waits up to `ms` for an event that this
// consumer has not taken yet (one that arrived while the screen was busy
// counts). Returns `lastKey` and copies `hIr` into `scratch`, or returns 0
// on time-out and leaves `scratch` alone. Kept as a counter rather than a
// bare signal so that a release arriving between two waits still reaches
// the classifier: a lost release would turn a tap into a long press.
int keyWaitEvent(EnvData* env, KeyRecord* scratch, int ms);

// Discards the front-key events not taken yet: those still in the device
// (`Ir_fflush`) and those the reader already handed over. A key released
// later then reaches the classifier without its press, which yields
// nothing.
void keyDiscardPending(EnvData* env);

// The start latch of the system-key reader: its consumer opens it once it
// is ready to take events. Opening it before the reader waits is not lost.
struct KeyLatch {
    pthread_mutex_t* mutex;
    pthread_cond_t* cond;
    int open; // guarded by `mutex`
};
void KeyLatch_wait(KeyLatch* latch);
void KeyLatch_release(KeyLatch* latch);
// Releases the system-key reader (Sm_v2thread, key2thread at their start).
void KeySysRelease(void);
// The consumer's start: empties the mailbox `hSysKey` (when there is one),
// then releases the reader.
void KeySysOpen(EnvData* env);

// Consumer side of the system key: waits up to `ms` (negative: without
// limit) for the mailbox to hold an event, copies it into `out`, empties
// the mailbox and returns the event's controller code; 0 on time-out.
int KeySysWaitEvent(EnvData* env, KeyRecord* out, int ms);

// ---- press classification ------------------------------------------------
// What differs between the screens' classifiers.
struct KeyPressRules {
    int64_t longUs;  // held longer: long press, or a two-key combination
    int64_t stopUs;  // held longer: long report of KEY_STOP and KEY_SLEEP
    int bothOrders;  // combinations recognised in either order of pressing
};
extern const KeyPressRules keyRulesMenu;    // menu screens
extern const KeyPressRules keyRulesRecord;  // record mode
extern const KeyPressRules keyRulesFactory; // factory test

// One classifier state per screen module; it lasts for the program, so a
// press pending when a screen is left is still pending when it returns.
struct KeyPressState {
    const KeyPressRules* rules;
    uint16_t pending;   // a press is pending
    uint16_t second;    // a second key went down while it was
    int firstKey;
    int secondKey;
    int64_t downUs;     // time of the latest key-down
    int64_t upUs;       // time of the latest key-up
};

// Classifies the event `record` (its value: 1 pressed, 0 released, 2
// repeat) for `*key`, the code just received or 0 on a time-out tick. On
// return `*key` is the code the screen acts on, or 0. Returns 0 when the
// event was absorbed into a pending press, else 1. `nowUs` is a monotonic
// time in microseconds; the overload without it reads the unit's clock.
int keyAttribute2(KeyPressState* st, const KeyRecord* record, int* key, int64_t nowUs);
int keyAttribute2(KeyPressState* st, const KeyRecord* record, int* key);
