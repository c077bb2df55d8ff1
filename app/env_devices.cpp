// The controller's environment handed to the device services as plain
// values.
#include "app/env_devices.h"

#include "app/main.h"
#include "app/system_conf.h"

// Turns the controller's environment into the plain values the device services take. Prompt
// settings start from the defaults and take the voice set from device_type, plus mute and volume
// when a configuration exists. The supply record copies the cut-off settings and offsets, and
// EnvDevices_init registers a source that reads g_env.
VoiceSettings EnvVoiceSettings(const EnvData* env) {
    VoiceSettings s = voice_default_settings();
    s.voiceSet = device_type.load();
    if (env != nullptr && env->cfg != nullptr) {
        s.mute = env->cfg->mute;
        s.speakerVolume = env->cfg->speakerVolume;
    }
    return s;
}

int voice_normal_play_info(EnvData* env, int prompt) { return voice_play(EnvVoiceSettings(env), prompt); }

const MicomSupply* EnvMicomSupply(const EnvData* env, MicomSupply* out) {
    if (env == nullptr || env->cfg == nullptr || out == nullptr)
        return nullptr;
    out->battery12 = env->cfg->battery12;
    out->battery24 = env->cfg->battery24;
    // A single load of the battery reading, so volts comes from one snapshot.
    out->volts = env->battery.load().volts;
    out->voltOffset = env->voltOffset;
    out->tempLimit = env->tempLimit;
    return out;
}

namespace {
VoiceSettings program_voice_settings(void) { return EnvVoiceSettings(&g_env); }
} // namespace

void EnvDevices_init(void) { voice_set_settings_source(program_voice_settings); }
