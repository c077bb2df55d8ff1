// Voice prompts. At most one plays at a time; a request while one plays is
// dropped, so a prompt never waits behind another and never cuts one off.
#include "devices/voice.h"

#include <stdio.h>

#include <array>
#include <atomic>

#include "platform/platform.h"

namespace {

constexpr const char* kVoiceDir = "/voice/";
constexpr std::array<int, 5> kMixer = {0, 46, 53, 60, 80}; // by volume step
constexpr int kDefaultVolume = 4;
constexpr unsigned kDefaultVoiceSet = 30;

// Installed once by the controller at start-up, read by any thread.
std::atomic<VoiceSettingsSource> s_source{nullptr};

} // namespace

VoiceSettings voice_default_settings(void) { return VoiceSettings{0, kDefaultVolume, kDefaultVoiceSet}; }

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

int voice_play(const VoiceSettings& settings, int prompt) {
    static std::atomic<int> busy{0};
    if (settings.mute != 0)
        return 1;
    int mixer = voice_mixer_value(settings.speakerVolume);
    int idle = 0;
    if (!busy.compare_exchange_strong(idle, 1))
        return 0;
    KYR_Setvolume(mixer);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "aplay %s%02u/%02d.wav -q", kVoiceDir, settings.voiceSet, prompt);
    plat_system(cmd);
    KYR_Setvolume(0);
    busy = 0;
    return 1;
}

void voice_set_settings_source(VoiceSettingsSource source) { s_source = source; }

int voice_play_current(int prompt) {
    VoiceSettingsSource source = s_source.load();
    return voice_play(source != nullptr ? source() : voice_default_settings(), prompt);
}
