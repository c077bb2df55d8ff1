// enc_shutdown.h - the shutdown and mode-change procedures of record mode:
// each pauses the controller's threads, saves the settings, stops the
// recording through the servers and the recorder, leaves the markers for
// the next start, plays its prompts, and hands the power to the MICOM or
// halts. They run on the thread of the monitor that starts them (see
// enc_power.h); every step goes through recIo() (enc_io.h).
//
// Every stop of the recorder waits for the answer to its own request:
// `g_avi_stop` is cleared before each stop request is sent (an answer to an
// earlier stop must not end a later wait at once, or the file being
// written would be cut off by the halt or unmount that follows).
#pragma once

struct EnvData;

// The recorder process and its liveness files.
#define REC_RECORDER_NAME "Kavri_avi_save"
#define REC_LIVENESS_SCRIPT "/opt/nvcx/checklive_avsaved.sh"
#define REC_LIVE_FILE "/tmp/live_saved"
#define REC_DEAD_FILE "/tmp/dead_saved"

// Error kinds of the LED error display.
enum { REC_ERROR_PARKING = 2, REC_ERROR_DRIVING = 3 };

// The supply-loss shutdown started by the main loop; does not return in
// practice.
void DcLossShutdown(EnvData* env);
// The recorder stop handshake: 0, or -1 when the recorder was found dead
// (then s_Error = 1 and errorKind = kind).
int WaitAviSaveStop(EnvData* env, int kind);
void DC_Off(EnvData* env);
// GPS lamp off, MICOM halt, "halt"; does not return in practice.
void power_down(void);
void DC_LowPower(EnvData* env);
void force_DC_LowPower(EnvData* env);
void ACC_TimerOuttoblockDischarging(EnvData* env);
void force_ACC_TimerOuttoblockDischarging(EnvData* env);
// 0, or -1 when the recorder was found dead. Each returns at once when the
// recorder is already in the target mode.
int Go2Park(EnvData* env);
int Go2Drive(EnvData* env);

// Saves the settings when changes are pending (g_post_proc > 0).
void RecSaveSettings(EnvData* env);
