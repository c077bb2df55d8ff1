// The record-mode keys: presses as the record screen sees them (the
// classifier with the record-mode hold times, then keyAction), each with
// what it changes, what it sends, and the announcement rule; the key
// power-off step by step against a fake machine (fake_io.h).
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/key.h"
#include "app/main.h"
#include "app/record/enc_keys.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "msg/KavriDrvMsg.h"
#include "tests/record/fake_io.h"

namespace {

using Texts = std::vector<std::string>;

// The key messages land in the fake machine's log, in order with the rest.
FakeIo* s_io = nullptr;
int fake_force_record(void) {
    s_io->log("SendAlarmForceRecTrigger");
    return 0;
}
int fake_system_info(const AvSystemInfo* info) {
    s_io->log("SetSystemInfoMsg sound=" + std::to_string(info->sound) + " rest=" +
              std::to_string(info->reserved[0] | info->reserved[1] | info->reserved[2]));
    return -1; // refused: the setting stays changed
}
const EncKeyIo kFakeKeyIo = {fake_force_record, fake_system_info};

// One step of what reaches the record screen: a front-key event (Linux
// code, value 1 down / 0 up / 2 repeat) or, with code 0, a pass that timed
// out. Times in ms.
struct Step {
    long long ms;
    int code;
    int value;
};
constexpr int TICK = 0;

// Key down at 0, the main loop's ticks (its 500 ms wait restarts at the
// key event, and the pass takes a little time), key up at `upMs`.
std::vector<Step> press(int code, long long upMs) {
    std::vector<Step> s{{0, code, 1}};
    for (long long t = 510; t < upMs; t += 500)
        s.push_back({t, TICK, 0});
    s.push_back({upMs, code, 0});
    return s;
}

// Two keys held together for 2 s.
std::vector<Step> pair(int first, int second) {
    return {{0, first, 1}, {40, second, 1}, {500, TICK, 0}, {1000, TICK, 0}, {1500, TICK, 0},
            {2000, TICK, 0}, {2100, first, 0}, {2120, second, 0}};
}

// A key held for `holdMs` as the kernel reports it: auto-repeat 250 ms
// after the press, then every 33 ms; the main loop takes every event.
std::vector<Step> held_with_repeats(int code, long long holdMs) {
    std::vector<Step> s{{0, code, 1}};
    for (long long t = 250; t < holdMs; t += 33)
        s.push_back({t, code, 2});
    s.push_back({holdMs, code, 0});
    return s;
}

class RecordKeys : public ::testing::Test {
protected:
    void SetUp() override {
        s_io = &io_;
        previous_ = EncKeyIo_set(&kFakeKeyIo);
        EncKeyClassifyReset();
        SystemCfgDefaults(&cfg_);
        env_.cfg = &cfg_;
        env_.battery.store({12, 6, 700});
        env_.recMode.update([](RecModeRecord& r) { r.mode = REC_MODE_DRIVING; });
    }
    void TearDown() override {
        EncKeyIo_set(previous_);
        s_io = nullptr;
    }

    // Runs the steps through the classifier and keyAction; returns the
    // codes that reached keyAction.
    std::vector<int> play(const std::vector<Step>& steps, long long offsetMs = 0) {
        std::vector<int> acted;
        for (const Step& s : steps) {
            KeyRecord rec{};
            rec.code = static_cast<uint16_t>(s.code);
            rec.value = s.value;
            int key = s.code == TICK ? 0 : _Kyr_key_map(s.code);
            EncKeyClassifyAt(&rec, &key, (offsetMs + s.ms) * 1000);
            if (key == 0)
                continue;
            acted.push_back(key);
            int leave = 0;
            EXPECT_EQ(keyAction(key, nullptr, &env_, &leave), 0);
            EXPECT_EQ(leave, 0) << "record mode has no key that leaves";
        }
        return acted;
    }

    FakeIo io_;
    SystemConfig cfg_{};
    EnvData env_{};
    const EncKeyIo* previous_ = nullptr;
};

// What a press left behind.
struct Outcome {
    int sound, mute, volume, securityLed;
    int voiceFlag, volumeFlag, securityFlag;
    Texts sent;
};

Outcome outcome(const SystemConfig& cfg, const EnvData& env, const FakeIo& io) {
    return {cfg.sound,          cfg.mute,          cfg.speakerVolume,       env.securityLed.load(),
            g_rec.sUpdateVoiceRec, g_rec.sUpdateAudiovolum, g_rec.f_playsecled, io.texts()};
}

void expect_outcome(const Outcome& got, const Outcome& want, const std::string& name) {
    EXPECT_EQ(got.sound, want.sound) << name;
    EXPECT_EQ(got.mute, want.mute) << name;
    EXPECT_EQ(got.volume, want.volume) << name;
    EXPECT_EQ(got.securityLed, want.securityLed) << name;
    EXPECT_EQ(got.voiceFlag, want.voiceFlag) << name;
    EXPECT_EQ(got.volumeFlag, want.volumeFlag) << name;
    EXPECT_EQ(got.securityFlag, want.securityFlag) << name;
    EXPECT_EQ(got.sent, want.sent) << name;
}

const std::string kMicOff = "SetSystemInfoMsg sound=0 rest=0";
const std::string kMicOn = "SetSystemInfoMsg sound=1 rest=0";

// ---- one press each, from the default settings (microphone on, speaker on
// at volume 4, security lights off) ------------------------------------------

struct PressCase {
    const char* name;
    std::vector<Step> steps;
    Outcome want;
};

TEST_F(RecordKeys, EachPressChangesItsControlOnly) {
    const PressCase cases[] = {
        {"C released at 0.4 s toggles the microphone", press(KEY_C, 400), {0, 0, 4, 0, 1, 0, 0, {kMicOff}}},
        {"C held 1.2 s still counts as short", press(KEY_C, 1200), {0, 0, 4, 0, 1, 0, 0, {kMicOff}}},
        {"C held 1.5 s still counts as short", press(KEY_C, 1500), {0, 0, 4, 0, 1, 0, 0, {kMicOff}}},
        {"C held 2 s toggles the mute instead", press(KEY_C, 2000), {1, 1, 4, 0, 0, 1, 0, {}}},
        {"C held 2 s with the kernel's repeats toggles the mute", held_with_repeats(KEY_C, 2000),
         {1, 1, 4, 0, 0, 1, 0, {}}},
        {"C held 1.2 s with the kernel's repeats is short", held_with_repeats(KEY_C, 1200),
         {0, 0, 4, 0, 1, 0, 0, {kMicOff}}},
        {"C and D together toggle the security lights", pair(KEY_C, KEY_D), {1, 0, 4, 1, 0, 0, 1, {}}},
        {"D and C together toggle the security lights", pair(KEY_D, KEY_C), {1, 0, 4, 1, 0, 0, 1, {}}},
        {"D short asks for a manual clip", press(KEY_D, 300), {1, 0, 4, 0, 0, 0, 0, {"SendAlarmForceRecTrigger"}}},
        {"D long does nothing", press(KEY_D, 2000), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"A short does nothing", press(KEY_A, 300), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"A long does nothing", press(KEY_A, 2000), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"B short does nothing", press(KEY_B, 300), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"C and B together do nothing", pair(KEY_C, KEY_B), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"KEY_RECORD does nothing", press(KEY_RECORD, 300), {1, 0, 4, 0, 0, 0, 0, {}}},
        {"KEY_POWER on the front device does nothing", press(KEY_POWER, 300), {1, 0, 4, 0, 0, 0, 0, {}}},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordState_reset(g_rec);
        EncKeyClassifyReset();
        SystemCfgDefaults(&cfg_);
        env_.securityLed = 0;
        io_.steps.clear();
        play(c.steps);
        expect_outcome(outcome(cfg_, env_, io_), c.want, c.name);
        EXPECT_EQ(g_rec.s_KeyPowerDown, 0) << c.name;
    }
}

// ---- the speaker --------------------------------------------------------------

TEST_F(RecordKeys, TheSpeakerSwitchedOnAtVolumeZeroGetsVolumeFour) {
    const struct {
        int mute, volume;
        int wantMute, wantVolume;
    } cases[] = {
        {1, 0, 0, 4}, // on at 0: 4
        {1, 2, 0, 2}, // on at 2: kept
        {0, 0, 1, 0}, // off: the volume stays
        {0, 3, 1, 3},
    };
    for (const auto& c : cases) {
        RecordState_reset(g_rec);
        EncKeyClassifyReset();
        cfg_.mute = c.mute;
        cfg_.speakerVolume = c.volume;
        play(press(KEY_C, 2000));
        EXPECT_EQ(cfg_.mute, c.wantMute) << c.mute << "/" << c.volume;
        EXPECT_EQ(cfg_.speakerVolume, c.wantVolume) << c.mute << "/" << c.volume;
        EXPECT_EQ(g_rec.sUpdateAudiovolum, 1);
    }
}

// ---- presses while the announcement is pending ----------------------------------

TEST_F(RecordKeys, ASecondPressBeforeTheAnnouncementIsIgnored) {
    play(press(KEY_C, 300));
    play(press(KEY_C, 300), 1000); // the same second: not announced yet
    EXPECT_EQ(cfg_.sound, 0);
    EXPECT_EQ(io_.texts(), (Texts{kMicOff}));
    // The status thread announced it: the next press toggles back.
    g_rec.sUpdateVoiceRec = 0;
    play(press(KEY_C, 300), 3000);
    EXPECT_EQ(cfg_.sound, 1);
    EXPECT_EQ(io_.texts(), (Texts{kMicOff, kMicOn}));
    EXPECT_EQ(g_rec.sUpdateVoiceRec, 1);
}

TEST_F(RecordKeys, EachControlWaitsOnlyForItsOwnAnnouncement) {
    play(press(KEY_C, 2000));           // speaker: muted, pending
    play(press(KEY_C, 2000), 3000);     // ignored
    play(pair(KEY_C, KEY_D), 6000);     // security lights on, pending
    play(pair(KEY_C, KEY_D), 9000);     // ignored
    play(press(KEY_C, 300), 12000);     // the microphone is not held up
    EXPECT_EQ(cfg_.mute, 1);
    EXPECT_EQ(env_.securityLed, 1);
    EXPECT_EQ(cfg_.sound, 0);
    EXPECT_EQ(io_.texts(), (Texts{kMicOff}));
    g_rec.sUpdateAudiovolum = 0;
    g_rec.f_playsecled = 0;
    play(press(KEY_C, 2000), 15000);
    play(pair(KEY_D, KEY_C), 18000);
    EXPECT_EQ(cfg_.mute, 0);
    EXPECT_EQ(env_.securityLed, 0);
}

// Manual clips have no announcement: every press asks for one.
TEST_F(RecordKeys, EveryDPressAsksForAClip) {
    play(press(KEY_D, 200));
    play(press(KEY_D, 200), 400);
    EXPECT_EQ(io_.texts(), (Texts{"SendAlarmForceRecTrigger", "SendAlarmForceRecTrigger"}));
}

// ---- power-off by B held ---------------------------------------------------------

// B held 2 s: reported at the first pass after 1.5 s, on the screen's
// thread: the settings saved (a change is pending), recording paused and
// the recorder stopped, prompts 18 then 8, the MICOM's power-key command,
// then the loop sleeps while the power goes.
TEST_F(RecordKeys, BHeldPowersTheUnitOff) {
    g_rec.g_post_proc = 1;
    io_.micomCuts = false; // the power stays: the 50 s sleep is seen
    std::vector<int> acted;
    ASSERT_TRUE(io_.run([&] { acted = play(press(KEY_B, 2000)); }));
    EXPECT_EQ(acted, (std::vector<int>{KYR_KEY_B + KYR_KEY_LONG}));
    EXPECT_EQ(g_rec.s_KeyPowerDown, 1);
    EXPECT_EQ(io_.texts(), (Texts{"SetPowerOffEvent(0)", "SysDrvAvPause(0)", "WatchDocReset(0)",
                                  "sh touch /mnt/mmc/sdchk", "save",
                                  "kill Kavri_avi_save " + std::to_string(SIGUSR2), "answer", "sh sync",
                                  "WatchDocReset(0)",
                                  "prompt 18", "WatchDocReset(0)", "prompt 8", "PowerDownPowerKey(0)"}));
    const long long key = io_.times("PowerDownPowerKey(0)").at(0);
    EXPECT_EQ(io_.now - key, 50000);
    EXPECT_EQ(g_rec.axisPause, 1);
    EXPECT_EQ(g_rec.MsgPause, 1);
    EXPECT_EQ(g_rec.f_noSound, 1);
}

// The MICOM takes the power on its command: nothing after it.
TEST_F(RecordKeys, ThePowerGoesWithTheMicomsCommand) {
    EXPECT_FALSE(io_.run([&] { play(press(KEY_B, 2000)); }));
    EXPECT_EQ(io_.cutBy, "PowerDownPowerKey");
    EXPECT_EQ(io_.count("save"), 0) << "nothing to save";
    const int p18 = io_.find("prompt 18");
    ASSERT_GE(p18, 0);
    EXPECT_GT(io_.find("prompt 8", p18), p18);
}

TEST_F(RecordKeys, BReleasedBeforeOneAndAHalfSecondsDoesNothing) {
    play(press(KEY_B, 1400));
    EXPECT_TRUE(io_.steps.empty());
    EXPECT_EQ(g_rec.s_KeyPowerDown, 0);
}

} // namespace
