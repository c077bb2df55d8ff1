// state.h - the state that the record screen and its five worker threads
// share: one record of atomics, each named as the record-mode units name
// it, with the threads that write it. Every access is a single atomic word
// access; nothing orders two different flags beyond what the power
// procedures state themselves.
//
// Threads: the record screen's loop (main thread, keys and supply),
// `uithread` (status), `ledthread` (lamps), `Sm_v2thread` (power key,
// supply-loss timer), `configthread` (parking supervisor), `Axisthread`
// (G-sensor); the supply-loss timer handler runs on the signal worker.
//
// Shared elsewhere, not here: the records of g_env (`recMode`, `gpsFix`,
// `axis`, `battery`, each under its own lock) and its flags `securityLed`,
// `errorKind`, `recReady` (app/main.h); `g_avi_stop`, `g_sdrepair_mode`,
// `gDcTimer` (app/main.h, written by the signal handling); the key records
// under gkeyConMutex / gkeySysConMutex (app/key.h).
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <array>
#include <atomic>

#include "platform/lock_free.h"

// A struct timeval that threads share, stored as one 64-bit word of
// microseconds so that a reader never sees seconds and microseconds from
// two different writes.
class AtomicTimeval {
public:
    struct timeval load() const {
        const int64_t us = us_.load();
        struct timeval tv;
        tv.tv_sec = static_cast<time_t>(us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
        return tv;
    }
    void store(const struct timeval& tv) {
        us_.store(static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec));
    }

private:
    std::atomic<int64_t> us_{0};
};

struct RecordState {
    // --- mode -------------------------------------------------------------
    std::atomic<int> parking_mode{0}; // 1 parking, 0 driving. W: record screen (entry), mode changes (main loop)
    std::atomic<int> BOOT_MODE{3};    // boot record's mode: 3 driving, 2 parking. W: start-up export, record screen entry
    std::atomic<int> firstTime{0};    // one-time steps done with a card. W: record screen (entry), uithread (card out)
    std::atomic<int> is_menumode{0};  // nonzero hides the overlay. W: record screen (entry)

    // --- prompts and pauses -------------------------------------------------
    std::atomic<int> f_noSound{0};       // status prompts off. W: record screen, power procedures, uithread
    std::atomic<int> f_noGPSSound{0};    // GPS-fix prompt off. W: record screen (entry), uithread
    std::atomic<int> f_checkAxisData{0}; // G-sensor start check armed. W: record screen (entry), Axisthread
    std::atomic<int> axisPause{0};       // 1 pauses Axisthread. W: power procedures, Sm_v2thread
    std::atomic<int> MsgPause{0};        // 1 stops the server polling. W: power procedures, Sm_v2thread

    // --- power ------------------------------------------------------------
    std::atomic<int> g_PowerSWBlock{0}; // power-down pending. W: power procedures, Sm_v2thread
    std::atomic<int> dc_off_working{0}; // supply-loss shutdown armed or running. W: main loop, Sm_v2thread, timer handler
    std::atomic<int> DC_check{0};       // supply-loss samples. W: main loop, Sm_v2thread
    std::atomic<int> s_DcOff{0};        // recording paused for supply loss. W: timer handler, main loop
    std::atomic<int> s_KeyPowerDown{0}; // key power-off started. W: record screen (entry, keys), Sm_v2thread
    std::atomic<int> g_post_proc{0};    // settings changes not yet saved. W: record screen (entry, keys)
    std::atomic<int> init_timer_off{0};      // time-limit shutdown running. W: configthread
    std::atomic<int> init_temp_off{0};       // over-temperature shutdown running. W: configthread
    std::atomic<int> init_lowbattery_off{0}; // low-voltage shutdown running. W: configthread
    std::atomic<int> s_Error{0};             // recorder found dead: LED error display. W: power procedures, clock correction

    // --- parking clock (W: record screen entry; configthread) ----------------
    std::atomic<int> TIMEOUT_OF_PARK{0}; // parking limit in hours, 0 = none. W: record screen (entry)
    AtomicTimeval AccStartTimrVal;       // start of the parking period. W: record screen (entry)
    AtomicTimeval TimeOffcurtv;          // time of the last check. W: record screen (entry), configthread
    std::atomic<int> TimeOfflapsed{0};   // seconds in parking at the last check. W: record screen (entry), configthread

    // --- overlay and server state (W: uithread unless named) -----------------
    std::atomic<int> uiDrawReflash{0};     // redraw every field once. W: record screen, power procedures, uithread
    std::atomic<int> uiDrawPause{0};       // overlay paused. W: uithread, clock correction
    std::atomic<int> uiTreadExit{0};       // ends the status thread. W: uithread
    std::atomic<int> gps_state{0};         // 0 none, 1 data without fix, 2 fix. W: uithread
    std::atomic<int> current_event{0};     // recording-mode record's recEvent. W: uithread
    std::atomic<int> current_led_event{0}; // its ledEvent. W: uithread
    std::atomic<int> current_recState{0};  // its recState (mask 0x38: errors). W: uithread
    std::atomic<int> s_NoSDCard{0};        // card out. W: uithread; read by ledthread
    std::atomic<int> playflag{0};          // event-recording prompt running. W: uithread, card repair

    // --- setting announcements (W: record-mode keys; uithread clears) ---------
    std::atomic<int> sUpdateVoiceRec{0};
    std::atomic<int> sUpdateAudiovolum{0};
    std::atomic<int> f_playsecled{0};
};
static_assert(dvr_atomic_lock_free<int>(), "the shared flags are single atomic words");
static_assert(dvr_atomic_lock_free<int64_t>(), "a shared time of day is one atomic word");

// The one instance: the record mode's supervisor state.
extern RecordState g_rec;

// Puts every field back to its start value, as a new process has it
// (tests that run record-mode code more than once).
void RecordState_reset(RecordState& s);

// `gTimeoutOfParking_tbs`: parking limits in hours by `timeOffIdx` (0 = none).
extern const std::array<int, 9> gTimeoutOfParking_tbs;
