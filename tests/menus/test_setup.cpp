// The settings screen's values, pictures and keys, drawn with the build's
// pictures into a memory buffer standing for the screen buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/key.h"
#include "app/menus/setup.h"
#include "tests/menus/menu_fixture.h"

namespace {

using menutest::MenuTest;

// ---- value cycles ----------------------------------------------------------

struct Values {
    // Holds the seven SystemConfig fields that the cycle and picture rows set and compare, in
    // brace order: {1, 0, 1, 3, 2, 1, 8} is volume 1, mute 0, sound 1, resolution 3, parking 2,
    // auto parking 1 and sensitivityDrive 8.
    int speakerVolume, mute, sound, resolution, parking, autoParking, sensitivityDrive;
};

// Copies the same seven fields back out in the struct's order, so a whole SystemConfig can be
// compared with a row through operator== below.
Values values_of(const SystemConfig& c) {
    return {c.speakerVolume, c.mute, c.sound, c.resolution, c.parking, c.autoParking, c.sensitivityDrive};
}

// Compares field by field, because EXPECT_EQ on Values has no built-in comparison; every other
// SystemConfig field is ignored.
bool operator==(const Values& a, const Values& b) {
    return a.speakerVolume == b.speakerVolume && a.mute == b.mute && a.sound == b.sound &&
           a.resolution == b.resolution && a.parking == b.parking && a.autoParking == b.autoParking &&
           a.sensitivityDrive == b.sensitivityDrive;
}

// Lets gtest print a failing Values readably: parking and auto parking print as one pair, such as
// "parking 2/1", and sensitivityDrive prints as shock.
std::ostream& operator<<(std::ostream& o, const Values& v) {
    return o << "volume " << v.speakerVolume << " mute " << v.mute << " sound " << v.sound << " resolution "
             << v.resolution << " parking " << v.parking << "/" << v.autoParking << " shock " << v.sensitivityDrive;
}

// Holds one item's expected sequence: the values set before any key, then the values after each
// successive settingNextValue call, so after.size() is the number of presses tried.
struct Cycle {
    const char* name;
    int item;
    Values start;
    std::vector<Values> after; // after each key D
};

// Each row starts from its own values. In the speaker row, volume goes 1, 2, 3, 4, then to volume
// 0 with mute 1, and one more press gives volume 1 with mute 0. In the parking row, parking 0
// brings auto parking to 0, and parking 1 sets it back to 1.
const Cycle kCycles[] = {
    {"speaker 1, 2, 3, 4, off, 1",
     SETTING_ITEM_SPEAKER,
     {1, 0, 1, 3, 2, 1, 8},
     {{2, 0, 1, 3, 2, 1, 8}, {3, 0, 1, 3, 2, 1, 8}, {4, 0, 1, 3, 2, 1, 8}, {0, 1, 1, 3, 2, 1, 8},
      {1, 0, 1, 3, 2, 1, 8}}},
    {"privacy toggles the audio recording",
     SETTING_ITEM_PRIVACY,
     {4, 0, 1, 3, 2, 1, 8},
     {{4, 0, 0, 3, 2, 1, 8}, {4, 0, 1, 3, 2, 1, 8}}},
    {"resolution 3 back to 1",
     SETTING_ITEM_RESOLUTION,
     {4, 0, 1, 3, 2, 1, 8},
     {{4, 0, 1, 1, 2, 1, 8}, {4, 0, 1, 2, 2, 1, 8}, {4, 0, 1, 3, 2, 1, 8}}},
    {"parking motion to off clears auto parking, then shock sets it",
     SETTING_ITEM_PARKING,
     {4, 0, 1, 3, 2, 1, 8},
     {{4, 0, 1, 3, 0, 0, 8}, {4, 0, 1, 3, 1, 1, 8}, {4, 0, 1, 3, 2, 1, 8}}},
    {"shock 9, 10 back to 1",
     SETTING_ITEM_SHOCK,
     {4, 0, 1, 3, 2, 1, 9},
     {{4, 0, 1, 3, 2, 1, 10}, {4, 0, 1, 3, 2, 1, 1}, {4, 0, 1, 3, 2, 1, 2}}},
    {"format changes nothing", SETTING_ITEM_FORMAT, {4, 0, 1, 3, 2, 1, 8}, {{4, 0, 1, 3, 2, 1, 8}}},
};

// Writes a row into a configuration that every caller value-initialises, so all fields outside
// these seven stay zero.
void set_values(SystemConfig* c, const Values& v) {
    c->speakerVolume = v.speakerVolume;
    c->mute = v.mute;
    c->sound = v.sound;
    c->resolution = v.resolution;
    c->parking = v.parking;
    c->autoParking = v.autoParking;
    c->sensitivityDrive = v.sensitivityDrive;
}

TEST(SettingValues, KeyDCyclesEachItem) {
    for (const Cycle& c : kCycles) {
        // A fresh zeroed configuration for each row keeps one cycle's end state from becoming the
        // next row's start.
        SystemConfig cfg{};
        set_values(&cfg, c.start);
        for (size_t i = 0; i < c.after.size(); ++i) {
            settingNextValue(&cfg, c.item);
            // Checks the state after every press, not only after the last, and the failure message
            // names the row and the 1-based press.
            EXPECT_EQ(values_of(cfg), c.after[i]) << c.name << ", key D " << i + 1;
        }
    }
}

// Each value's normal picture; values without one give -1.
TEST(SettingValues, EachValueHasItsPictureSlot) {
    // Each row pairs an item and a full set of values with the slot settingValueSlot must return.
    // Volume 5, resolution 4, parking 3, shock 11 and volume 0 without mute all expect -1. Mute 1
    // gives slot 16 whatever the volume.
    const struct {
        int item;
        Values v;
        int slot;
    } rows[] = {
        {SETTING_ITEM_SPEAKER, {1, 0, 1, 3, 2, 1, 8}, 4},   {SETTING_ITEM_SPEAKER, {4, 0, 1, 3, 2, 1, 8}, 13},
        {SETTING_ITEM_SPEAKER, {0, 1, 1, 3, 2, 1, 8}, 16},  {SETTING_ITEM_SPEAKER, {3, 1, 1, 3, 2, 1, 8}, 16},
        {SETTING_ITEM_SPEAKER, {5, 0, 1, 3, 2, 1, 8}, -1},  {SETTING_ITEM_SPEAKER, {0, 0, 1, 3, 2, 1, 8}, -1},
        {SETTING_ITEM_PRIVACY, {4, 0, 1, 3, 2, 1, 8}, 19},  {SETTING_ITEM_PRIVACY, {4, 0, 0, 3, 2, 1, 8}, 22},
        {SETTING_ITEM_RESOLUTION, {4, 0, 1, 1, 2, 1, 8}, 25}, {SETTING_ITEM_RESOLUTION, {4, 0, 1, 3, 2, 1, 8}, 31},
        {SETTING_ITEM_RESOLUTION, {4, 0, 1, 4, 2, 1, 8}, -1}, {SETTING_ITEM_PARKING, {4, 0, 1, 3, 0, 0, 8}, 40},
        {SETTING_ITEM_PARKING, {4, 0, 1, 3, 1, 1, 8}, 34},  {SETTING_ITEM_PARKING, {4, 0, 1, 3, 2, 1, 8}, 37},
        {SETTING_ITEM_PARKING, {4, 0, 1, 3, 3, 1, 8}, -1},  {SETTING_ITEM_SHOCK, {4, 0, 1, 3, 2, 1, 1}, 43},
        {SETTING_ITEM_SHOCK, {4, 0, 1, 3, 2, 1, 10}, 70},   {SETTING_ITEM_SHOCK, {4, 0, 1, 3, 2, 1, 11}, -1},
        {SETTING_ITEM_FORMAT, {4, 0, 1, 3, 2, 1, 8}, 73},
    };
    for (const auto& r : rows) {
        SystemConfig cfg{};
        set_values(&cfg, r.v);
        // The failure message prints the row's values through the operator<< above.
        EXPECT_EQ(settingValueSlot(&cfg, r.item), r.slot) << "item " << r.item << ": " << r.v;
    }
}

// ---- the screen ---------------------------------------------------------------

class SettingScreen : public MenuTest {
protected:
    // Creates the button table from DefaultsettingIcon before the update, and ASSERT_EQ stops the
    // test at once if creation fails.
    void SetUp() override {
        MenuTest::SetUp();
        ASSERT_EQ(UIButtons_createButtons(DefaultsettingIcon), 0);
        uiUpdateResource(&env_); // as the screen does when it opens
        // The screen draws into the fixture's memory buffer. TearDown clears this pointer, since
        // g_settingScreen is a namespace-scope object shared by every test.
        g_settingScreen.screenBuf = buf_.get();
        // Every test starts on the speaker item, and the key tests below count from there.
        g_settingScreen.selection = SETTING_ITEM_SPEAKER;
    }
    // Drops the buffer pointer before the base TearDown runs, so the shared screen object keeps no
    // pointer to this test's buffer.
    void TearDown() override {
        g_settingScreen.screenBuf = nullptr;
        MenuTest::TearDown();
    }
    // Sends one key code with no display handle, the fixture's environment and done_ as the out
    // flag, and returns the handler's result, which is 0 or -1 in these tests.
    int key(int code) { return settingKeyAction(&g_settingScreen, code, nullptr, &env_, &done_); }
    // The visible normal pictures among a tile's slots.
    std::vector<int> visible(const std::vector<int>& slots) {
        std::vector<int> out;
        for (int s : slots)
            if (UIButtons_visible(s))
                out.push_back(s);
        return out;
    }
    // The key handler sets this flag. Only the format tile test expects it to become 1.
    int done_ = 0;
};

// The speaker tile's slots. The picture rows above map volume 1 to 4, volume 4 to 13 and mute to
// 16.
const std::vector<int> kSpeakerSlots = {4, 7, 10, 13, 16};
// The parking tile's slots. Parking 1, 2 and 0 give 34, 37 and 40 in the picture rows above.
const std::vector<int> kParkingSlots = {34, 37, 40};

TEST_F(SettingScreen, UpdateShowsExactlyTheCurrentValueOfEachTile) {
    cfg_.speakerVolume = 2;
    cfg_.mute = 0;
    cfg_.sound = 0;
    cfg_.resolution = 1;
    cfg_.parking = 0;
    cfg_.sensitivityDrive = 10;
    // One update after setting every value. Exactly one slot of each tile must be visible; for
    // example, shock 10 leaves only slot 70 of its ten slots showing.
    uiUpdateResource(&env_);
    EXPECT_EQ(visible(kSpeakerSlots), std::vector<int>{7});
    EXPECT_EQ(visible({19, 22}), std::vector<int>{22});
    EXPECT_EQ(visible({25, 28, 31}), std::vector<int>{25});
    EXPECT_EQ(visible(kParkingSlots), std::vector<int>{40});
    EXPECT_EQ(visible({43, 46, 49, 52, 55, 58, 61, 64, 67, 70}), std::vector<int>{70});
    EXPECT_EQ(visible({73}), std::vector<int>{73});
    // Mute overrides volume 2, so the speaker tile switches to slot 16.
    cfg_.mute = 1;
    uiUpdateResource(&env_);
    EXPECT_EQ(visible(kSpeakerSlots), std::vector<int>{16});
    // A value without a picture leaves the tile as it was.
    cfg_.mute = 0;
    // Volume 9 has no slot, so the mute picture from the previous update stays the only one
    // visible.
    cfg_.speakerVolume = 9;
    uiUpdateResource(&env_);
    EXPECT_EQ(visible(kSpeakerSlots), std::vector<int>{16});
}

TEST_F(SettingScreen, OpeningLightsTheSelectedItem) {
    cfg_.speakerVolume = 1;
    cfg_.mute = 0;
    uiUpdateResource(&env_);
    // Key code 0 draws the opening state: the selected speaker at volume 1 in its lit picture, the
    // format tile unlit, and the screen still running.
    ASSERT_EQ(key(0), 0);
    EXPECT_TRUE(shows("data/pics/k7100/setting/speaker_01_2.png", speakerIconCoords));
    EXPECT_TRUE(shows("data/pics/k7100/setting/format1.png", formatIconCoords));
    EXPECT_EQ(done_, 0);
}

TEST_F(SettingScreen, KeyDOnTheSpeakerChangesTheVolumeAndItsPicture) {
    cfg_.speakerVolume = 1;
    cfg_.mute = 0;
    uiUpdateResource(&env_);
    // One press raises volume 1 to 2. The normal slot moves to 7, and the drawn picture is volume
    // 2's lit one.
    ASSERT_EQ(key(KYR_KEY_D), 0);
    EXPECT_EQ(cfg_.speakerVolume, 2);
    EXPECT_EQ(visible(kSpeakerSlots), std::vector<int>{7});
    EXPECT_TRUE(shows("data/pics/k7100/setting/speaker_02_2.png", speakerIconCoords)) << "lit after the press";
    // From 4 the tile shows the speaker off.
    cfg_.speakerVolume = 4;
    // Volume 4 wraps to volume 0 with mute 1, as in the speaker cycle.
    ASSERT_EQ(key(KYR_KEY_D), 0);
    EXPECT_EQ(cfg_.mute, 1);
    EXPECT_TRUE(shows("data/pics/k7100/setting/speaker_off2.png", speakerIconCoords));
    EXPECT_EQ(done_, 0);
    // The screen number stays 0; in these tests only the format tile changes it.
    EXPECT_EQ(env_.screen, 0);
}

TEST_F(SettingScreen, KeyDOnParkingFromMotionTurnsItOffWithItsPicture) {
    g_settingScreen.selection = SETTING_ITEM_PARKING;
    cfg_.parking = 2;
    cfg_.autoParking = 1;
    uiUpdateResource(&env_);
    // Parking 2 goes to 0 and clears auto parking too, the first step of the parking cycle, so
    // slot 40 becomes the visible one.
    ASSERT_EQ(key(KYR_KEY_D), 0);
    EXPECT_EQ(cfg_.parking, 0);
    EXPECT_EQ(cfg_.autoParking, 0);
    EXPECT_EQ(visible(kParkingSlots), std::vector<int>{40});
    EXPECT_TRUE(shows("data/pics/k7100/setting/parking_off_2.png", parkingIconCoords));
}

TEST_F(SettingScreen, BOnTheFirstItemSelectsTheFormatTileAndCWrapsBack) {
    // B on the first item wraps to the format tile, and the speaker's picture is redrawn unlit.
    ASSERT_EQ(key(KYR_KEY_B), 0);
    EXPECT_EQ(g_settingScreen.selection, SETTING_ITEM_FORMAT);
    EXPECT_TRUE(shows("data/pics/k7100/setting/format2.png", formatIconCoords));
    EXPECT_TRUE(shows("data/pics/k7100/setting/speaker_04_1.png", speakerIconCoords)) << "the speaker is no longer lit";
    // C on the format tile wraps to the speaker; after that, each C moves one step forward,
    // through selections 1 to 5.
    ASSERT_EQ(key(KYR_KEY_C), 0);
    EXPECT_EQ(g_settingScreen.selection, SETTING_ITEM_SPEAKER);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(key(KYR_KEY_C), 0);
        EXPECT_EQ(g_settingScreen.selection, i);
    }
}

TEST_F(SettingScreen, KeyDOnTheFormatTileOpensTheQuestionWithoutSaving) {
    g_settingScreen.selection = SETTING_ITEM_FORMAT;
    // A byte copy taken before the press lets memcmp prove that opening the format question writes
    // nothing back.
    const SystemConfig before = cfg_;
    ASSERT_EQ(key(KYR_KEY_D), 0);
    // The key switches the environment to the format menu screen and sets done_ so the setting
    // screen ends.
    EXPECT_EQ(env_.screen, SCREEN_FORMAT_MENU);
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(memcmp(&before, &cfg_, sizeof cfg_), 0);
    EXPECT_TRUE(shows("data/pics/k7100/setting/format2.png", formatIconCoords));
}

TEST_F(SettingScreen, OtherKeysDoNothing) {
    const SystemConfig before = cfg_;
    // A, record, long B, the combined C and D code and power each return 0, without moving the
    // selection, ending the screen or changing the configuration.
    for (int code : std::vector<int>{KYR_KEY_A, KYR_KEY_RECORD, KYR_KEY_B + KYR_KEY_LONG, KYR_KEY_C_D, KYR_KEY_POWER}) {
        ASSERT_EQ(key(code), 0) << std::hex << code;
        EXPECT_EQ(done_, 0);
        EXPECT_EQ(g_settingScreen.selection, SETTING_ITEM_SPEAKER);
    }
    EXPECT_EQ(memcmp(&before, &cfg_, sizeof cfg_), 0);
}

TEST_F(SettingScreen, WithoutTheConfigurationEveryKeyFails) {
    // With no configuration, every key tried returns -1, including the plain draw with code 0.
    env_.cfg = nullptr;
    for (int code : std::vector<int>{0, KYR_KEY_B, KYR_KEY_D})
        EXPECT_EQ(key(code), -1) << std::hex << code;
}

} // namespace
