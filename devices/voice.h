// voice.h - voice prompts: numbered WAV files played with the system's
// command-line player, the loudspeaker volume set around each prompt.
#pragma once

struct EnvData;

// Plays prompt `prompt` of the voice set `device_type` ("/voice/<set>/<NN>.wav"),
// blocking until the player ends. Returns 1 when it played or prompts are
// muted, 0 when skipped because another prompt is playing (dropped, not
// queued). Without an environment or configuration the configuration's
// defaults apply (not muted, volume step 4).
int voice_normal_play_info(EnvData* env, int prompt);
// Runs "amixer set 'Mono DAC' <value> -q". Returns 0.
int KYR_Setvolume(int value);
// Mixer value of a volume step: 1..4 -> 46, 53, 60, 80; anything else 0.
int voice_mixer_value(int speakerVolume);
