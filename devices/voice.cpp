// Voice prompts. At most one plays at a time; a request while one plays is
// dropped, so a prompt never waits behind another and never cuts one off.
#include "devices/voice.h"

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <atomic>

#include "app/main.h"
#include "app/system_conf.h"
#include "platform/platform.h"

namespace {
constexpr const char* kVoiceDir = "/voice/";
constexpr std::array<int, 5> kMixer = {0, 46, 53, 60, 80}; // by volume step
constexpr int kDefaultVolume = 4;
} // namespace

int voice_mixer_value(int speakerVolume) {
    if (speakerVolume < 1 || speakerVolume >= static_cast<int>(kMixer.size()))
        return 0;
    return kMixer[static_cast<size_t>(speakerVolume)];
}

int KYR_Setvolume(int value) {
    char cmd[64];
    snprintf(cmd, sizeof cmd, "amixer set 'Mono DAC' %d -q", value);
    plat_system(cmd);
    return 0;
}

int voice_normal_play_info(EnvData* env, int prompt) {
    static std::atomic<int> busy{0};
    const SystemConfig* cfg = env != nullptr ? env->cfg : nullptr;
    if (cfg != nullptr && cfg->mute != 0)
        return 1;
    int mixer = voice_mixer_value(cfg != nullptr ? cfg->speakerVolume : kDefaultVolume);
    int idle = 0;
    if (!busy.compare_exchange_strong(idle, 1))
        return 0;
    KYR_Setvolume(mixer);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "aplay %s%02d/%02d.wav -q", kVoiceDir, static_cast<int>(device_type), prompt);
    plat_system(cmd);
    KYR_Setvolume(0);
    busy = 0;
    return 1;
}
