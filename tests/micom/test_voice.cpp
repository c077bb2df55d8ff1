// Voice prompts: the player and mixer command texts, the volume table and
// the one-at-a-time rule. The player and mixer are stand-in scripts first
// in PATH; the exact texts come from the `shell` trace entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/system_conf.h"
#include "app/env_devices.h"
#include "fake_board.h"

namespace {

struct Voice : ::testing::Test {
    FakeBoard board;
    std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    SystemConfig cfg{};
    EnvData env{};

    void SetUp() override {
        // aplay records its arguments and plays until "release" exists.
        script("aplay", "echo \"$*\" >> '" + board.dir() + "/played'\n"
                        "while [ -e '" + board.dir() + "/hold' ] && [ ! -e '" + board.dir() + "/release' ]; do sleep 0.01; done\n");
        script("amixer", "exit 0\n");
        setenv("PATH", (board.dir() + ":" + oldPath).c_str(), 1);
        cfg.speakerVolume = 4;
        env.cfg = &cfg;
        device_type = 30;
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    void script(const std::string& name, const std::string& body) {
        std::string path = board.dir() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
    }
    void touch(const char* name) { std::ofstream(board.dir() + "/" + name) << ""; }
    std::vector<std::string> played() {
        std::vector<std::string> out;
        std::ifstream in(board.dir() + "/played");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The shell command texts traced so far.
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        const std::string key = "\"cmd\":\"";
        for (auto& t : board.traces()) {
            size_t at = t.find(key);
            if (at == std::string::npos) continue;
            std::string cmd = t.substr(at + key.size());
            out.push_back(cmd.substr(0, cmd.rfind('"')));
        }
        return out;
    }
};

} // namespace

TEST_F(Voice, PlaysTheSetsFileBetweenTwoMixerSettings) {
    EXPECT_EQ(voice_normal_play_info(&env, 6), 1);
    EXPECT_EQ(commands(), (std::vector<std::string>{"amixer set 'Mono DAC' 80 -q", "aplay /voice/30/06.wav -q",
                                                    "amixer set 'Mono DAC' 0 -q"}));
    EXPECT_EQ(played(), std::vector<std::string>{"/voice/30/06.wav -q"});
    device_type = 7;
    EXPECT_EQ(voice_normal_play_info(&env, 123), 1);
    EXPECT_EQ(played().back(), "/voice/07/123.wav -q");
}

TEST_F(Voice, VolumeTable) {
    const int want[] = {0, 46, 53, 60, 80, 0, 0};
    for (int step = 0; step <= 5; ++step) EXPECT_EQ(voice_mixer_value(step), want[step]) << step;
    EXPECT_EQ(voice_mixer_value(-1), 0);
    for (int step : {0, 5}) {
        board.clear();
        cfg.speakerVolume = step;
        EXPECT_EQ(voice_normal_play_info(&env, 8), 1);
        ASSERT_FALSE(commands().empty());
        EXPECT_EQ(commands().front(), "amixer set 'Mono DAC' 0 -q") << step;
    }
}

TEST_F(Voice, MutedRunsNothing) {
    cfg.mute = 1;
    EXPECT_EQ(voice_normal_play_info(&env, 6), 1);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(played().empty());
}

TEST_F(Voice, SecondPromptWhileOnePlaysIsDropped) {
    touch("hold");
    int first = -1;
    std::thread player([&] { first = voice_normal_play_info(&env, 4); });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (played().empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(played().size(), 1u);
    EXPECT_EQ(voice_normal_play_info(&env, 9), 0);
    touch("release");
    player.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(played(), std::vector<std::string>{"/voice/30/04.wav -q"});
    // Free again once the first one ended.
    EXPECT_EQ(voice_normal_play_info(&env, 9), 1);
    EXPECT_EQ(played().back(), "/voice/30/09.wav -q");
}

TEST_F(Voice, WithoutConfigurationTheDefaultsApply) {
    EXPECT_EQ(voice_normal_play_info(nullptr, 3), 1);
    EXPECT_EQ(commands().front(), "amixer set 'Mono DAC' 80 -q");
    EXPECT_EQ(played(), std::vector<std::string>{"/voice/30/03.wav -q"});
}
