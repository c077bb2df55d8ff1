// Voice prompts: the player and mixer command texts, the volume table and
// the one-at-a-time rule. The commands are recorded, not run: the player
// "plays" for as long as the test's answer holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/env_devices.h"
#include "app/main.h"
#include "app/system_conf.h"
#include "devices/voice.h"
#include "tests/common/command_recorder.h"

namespace {

using Texts = std::vector<std::string>;

struct Voice : ::testing::Test {
    CommandRecorder rec;
    SystemConfig cfg{};
    EnvData env{};
    uint16_t savedSet = device_type;

    void SetUp() override {
        cfg.speakerVolume = 4;
        env.cfg = &cfg;
        device_type = 30;
    }
    void TearDown() override { device_type = savedSet; }

    // The player's arguments, in order.
    Texts played() {
        Texts out;
        for (const std::string& c : rec.shell())
            if (c.rfind("aplay ", 0) == 0) out.push_back(c.substr(6));
        return out;
    }
};

} // namespace

TEST_F(Voice, PlaysTheSetsFileBetweenTwoMixerSettings) {
    EXPECT_EQ(voice_normal_play_info(&env, 6), 1);
    EXPECT_EQ(rec.shell(), (Texts{"amixer set 'Mono DAC' 80 -q", "aplay /voice/30/06.wav -q", "amixer set 'Mono DAC' 0 -q"}));
    device_type = 7;
    EXPECT_EQ(voice_normal_play_info(&env, 123), 1);
    EXPECT_EQ(played().back(), "/voice/07/123.wav -q");
    for (const CommandRecorder::Command& c : rec.all()) EXPECT_EQ(c.kind, "sh") << c.text;
}

TEST_F(Voice, VolumeTable) {
    const int want[] = {0, 46, 53, 60, 80, 0, 0};
    for (int step = 0; step <= 5; ++step) EXPECT_EQ(voice_mixer_value(step), want[step]) << step;
    EXPECT_EQ(voice_mixer_value(-1), 0);
    for (int step : {0, 5}) {
        rec.clear();
        cfg.speakerVolume = step;
        EXPECT_EQ(voice_normal_play_info(&env, 8), 1);
        ASSERT_FALSE(rec.shell().empty());
        EXPECT_EQ(rec.shell().front(), "amixer set 'Mono DAC' 0 -q") << step;
    }
}

TEST_F(Voice, MutedRunsNothing) {
    cfg.mute = 1;
    EXPECT_EQ(voice_normal_play_info(&env, 6), 1);
    EXPECT_TRUE(rec.all().empty());
}

TEST_F(Voice, SecondPromptWhileOnePlaysIsDropped) {
    // The first player holds until released.
    std::mutex m;
    std::condition_variable cv;
    bool playing = false, release = false;
    rec.answer([&](const CommandRecorder::Command& c) {
        if (c.text.rfind("aplay ", 0) != 0) return 0;
        std::unique_lock<std::mutex> hold(m);
        playing = true;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
        return 0;
    });
    int first = -1;
    std::thread player([&] { first = voice_normal_play_info(&env, 4); });
    {
        std::unique_lock<std::mutex> hold(m);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return playing; }));
    }
    EXPECT_EQ(voice_normal_play_info(&env, 9), 0);
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
    }
    cv.notify_all();
    player.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(played(), Texts{"/voice/30/04.wav -q"});
    // Free again once the first one ended.
    EXPECT_EQ(voice_normal_play_info(&env, 9), 1);
    EXPECT_EQ(played().back(), "/voice/30/09.wav -q");
}

TEST_F(Voice, WithoutConfigurationTheDefaultsApply) {
    EXPECT_EQ(voice_normal_play_info(nullptr, 3), 1);
    EXPECT_EQ(rec.shell().front(), "amixer set 'Mono DAC' 80 -q");
    EXPECT_EQ(played(), Texts{"/voice/30/03.wav -q"});
}

// Device services that play a prompt on their own (the server wait) use
// the settings the controller installed; before that, the defaults.
TEST_F(Voice, PromptsOfTheDeviceServicesFollowTheInstalledSettings) {
    voice_set_settings_source(nullptr);
    EXPECT_EQ(voice_play_current(6), 1);
    EXPECT_EQ(played(), Texts{"/voice/30/06.wav -q"});
    cfg.mute = 1;
    g_env.cfg = &cfg;
    EnvDevices_init();
    EXPECT_EQ(voice_play_current(6), 1);
    EXPECT_EQ(played().size(), 1u) << "muted by the controller's configuration";
    g_env.cfg = nullptr;
    voice_set_settings_source(nullptr);
}
