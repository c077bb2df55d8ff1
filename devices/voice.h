// voice.h - voice prompts: numbered WAV files played with the system's
// command-line player, the loudspeaker volume set around each prompt.
//
// The prompts take their settings as plain values. The controller's
// `voice_normal_play_info(env, prompt)` (app/env_devices.h) takes them from
// its environment; device services that play a prompt on their own (the
// server wait) use the settings source the controller installs.
#pragma once

#include <stdint.h>

// What a prompt depends on.
struct VoiceSettings {
    int mute;          // prompts off when not 0
    int speakerVolume; // volume step 1..4
    unsigned voiceSet; // the voice set: "/voice/<set>/" (`device_type`)
};

// Without a configuration: not muted, volume step 4, voice set 30.
VoiceSettings voice_default_settings(void);

// Plays prompt `prompt` of the voice set ("/voice/<set>/<NN>.wav"),
// blocking until the player ends. Returns 1 when it played or prompts are
// muted, 0 when skipped because another prompt is playing (dropped, not
// queued).
int voice_play(const VoiceSettings& settings, int prompt);

// The settings of the running program, for prompts that device services
// play on their own. Until a source is installed the defaults apply.
typedef VoiceSettings (*VoiceSettingsSource)(void);
void voice_set_settings_source(VoiceSettingsSource source);
// voice_play with the installed source's settings.
int voice_play_current(int prompt);

// Runs "amixer set 'Mono DAC' <value> -q". Returns 0.
int KYR_Setvolume(int value);
// Mixer value of a volume step: 1..4 -> 46, 53, 60, 80; anything else 0.
int voice_mixer_value(int speakerVolume);
