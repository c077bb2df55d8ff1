// standin.h - what the board's stand-ins of the outside processes share:
// the state they hand each other (a small file in the unit's /tmp), the
// control files the board's model writes, process lookup, trace helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

// Where the board's model leaves the scenario's wishes ("/board/standins"
// inside the sandbox, DIR/run/standins outside).
#define STANDIN_CTL_DIR "/board/standins"
#define STANDIN_RECORDER_DEAD "recorder_dead"  // exists: the recorder ignores SIGUSR2
#define STANDIN_PLAYER_EXIT "player_exit"      // the next player's exit code
#define STANDIN_PLAYER_MS "player_ms"          // board ms a player plays
#define STANDIN_SERVER_DELAY "server_delay_ms" // system server's start delay
#define STANDIN_RECORDER_FINALISE "recorder_finalise_ms" // board ms the recorder takes to close a file

// Shared between the system server, the alarm process and the recorder.
struct StandinShared {
    uint32_t magic;
    std::atomic<int32_t> recording;      // the server wants recording to run
    std::atomic<int32_t> rec_generation; // bumped at every start of recording
    std::atomic<int32_t> clip_request;   // 0 none, 1 event clip, 2 manual clip
    std::atomic<int64_t> event_until_ms; // board ms until which an event is reported
    std::atomic<int32_t> mode;           // recording mode: 1 driving, 2 parking (0: not told yet)
    std::atomic<int32_t> power_off_generation; // the start of recording a power-off event ended, -1 none
};

// Maps "/tmp/.vb_standins" (created zeroed on first use); null on failure.
StandinShared* standin_shared(const char* path = "/tmp/.vb_standins");

// Control file of the model: whether it exists, and its integer content.
bool standin_flag(const char* name);
int standin_int(const char* name, int fallback);
// Removes a control file (one-shot wishes).
void standin_consume(const char* name);

// First process (in /proc order) whose name is `name`, or -1.
int standin_find_pid(const char* name);

// Lowercase hex of a byte range.
std::string standin_hex(const void* data, size_t size);
// "PREFIX_YYYYMMDD_HHMMSS.avi" from the unit's wall clock.
std::string standin_clip_name(const char* prefix);
// Writes a small placeholder file; 0 or -1.
int standin_write_placeholder(const std::string& path, const std::string& what);
// A `signal` trace entry: a stand-in received `sig`.
void standin_trace_signal(const char* to, int sig);
