// env_devices.h - the device services as the controller calls them: the
// plain values they take (prompt settings, cut-off settings, the supply
// reading) come from the environment here, so that devices/ never reads
// the controller's records.
#pragma once

#include "devices/interface.h"
#include "devices/voice.h"

struct EnvData;

// Plays a numbered prompt with the environment's settings (`mute`,
// `speakerVolume` of its configuration, the voice set `device_type`);
// without an environment or configuration the defaults apply. Returns 1
// when it played or prompts are muted, 0 when another prompt was playing.
int voice_normal_play_info(EnvData* env, int prompt);
VoiceSettings EnvVoiceSettings(const EnvData* env);

// The values of the MICOM cut-off and power-down requests: the cut-off
// settings of the configuration, the latest supply reading, `voltOffset`
// and `tempLimit`. Fills `out` and returns it; null without an environment
// or configuration (the requests then use their built-in defaults).
const MicomSupply* EnvMicomSupply(const EnvData* env, MicomSupply* out);

// Makes the prompts that device services play on their own use g_env's
// settings. Called once at start-up.
void EnvDevices_init(void);
