// The settings text, the PC viewer's file, the "/tmp" exports and the
// text copy for a later commit.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/cfg_export.h"
#include "app/record/state.h"
#include "cfg_fixture.h"

namespace {

// The settings text of the defaults, line by line as its table states.
const char kDefaultText[] =
    "resolutionvalue : 3\n"
    "qualityvalue : 3\n"
    "framevalue : 3\n"
    "soundvalue : 1\n"
    "mutevalue : 0\n"
    "speakervalue : 4\n"
    "sensitivityvalue : 2\n"
    "sensitivityvalue1 : 8\n"
    "sensitivityvalue2 : 7\n"
    "parkingvalue : 2\n"
    "motionvalue : 2\n"
    "evtoverwritevalue : 1\n"
    "motoverwritevalue : 1\n"
    "manuoverwritevalue : 1\n"
    "partitionvalue : 1\n"
    "securityvalue : 1\n"
    "speedValue : 1\n"
    "batteryvalue1 : 121\n"
    "batteryvalue2 : 242\n"
    "brightvalue : 4\n"
    "sharpnessvalue : 4\n"
    "contrastvalue : 4\n"
    "reversalvalue : 0\n"
    "timeoffvalue : 8\n";

// "setup.cfg" of the defaults, from its table: words by offset, then texts.
std::string default_setup_cfg() {
    // The image is zero-filled at its full 356 bytes, so every offset that neither the word table
    // nor the four texts below set stays zero, just as the table gives it; the word at offset 0
    // holds that same length.
    std::string image(356, '\0');
    // Each pair is a byte offset and the 32-bit value stored there; a negative value such as -1 at
    // offset 72 is stored as its two's-complement bit pattern.
    const std::pair<int, int32_t> words[] = {
        {0, 356},   {4, 0x10000}, {52, 3},  {56, 3},  {60, 3},    {64, 0},    {68, 0},  {72, -1},  {76, 1},
        {80, 3},    {84, 3},      {100, 1}, {104, 3}, {108, 1},   {112, 4},   {116, 1}, {120, 8},  {124, 1},
        {128, 4},   {132, 1},     {136, 1}, {140, 1}, {144, 1},   {148, 1},   {152, 3}, {156, 3},  {160, 3},
        {164, 1},   {168, 1},     {172, 1}, {176, 7}, {180, 1},   {184, 1},   {188, 4095}, {192, 4095},
        {196, 3},   {200, 48},    {204, 5}, {208, 5}, {212, 1},   {216, 1},
    };
    // Each value is written little-endian, byte k taking bits 8k to 8k+7: 0x10000 at offset 4
    // gives the bytes 00 00 01 00, and -1 gives FF FF FF FF.
    for (auto [offset, value] : words)
        for (int k = 0; k < 4; k++)
            image[offset + k] = (char)((uint32_t)value >> (8 * k));
    // Each replace swaps exactly as many characters as it inserts, so the image keeps its 356
    // bytes and the zeros after each text stay.
    image.replace(8, 5, "QV730");
    image.replace(24, 8, "Not Used");
    image.replace(40, 9, "Ver. 1.46");
    image.replace(228, 8, "Not Used");
    return image;
}

// Wrapping the built image in a string makes EXPECT_EQ compare its length as well as every byte,
// and show both sides when they differ.
std::string setup_cfg(const SystemConfig* cfg, int securityLed) {
    uint8_t image[SETUP_CFG_SIZE];
    BuildSetupCfg(cfg, securityLed, image);
    return std::string(reinterpret_cast<char*>(image), sizeof image);
}

} // namespace

TEST_F(CfgTest, SettingTextOfTheDefaultsIsByteForByteTheTable) {
    char text[1024];
    EXPECT_EQ(FormatSettingText(env_.cfg, text, sizeof text), (int)strlen(kDefaultText));
    EXPECT_STREQ(text, kDefaultText);
    char small[10];
    // The returned length is that of the whole text even when the buffer is too small; the 10-byte
    // buffer keeps the first 9 characters and its terminator.
    EXPECT_EQ(FormatSettingText(env_.cfg, small, sizeof small), (int)strlen(kDefaultText));
    EXPECT_STREQ(small, "resolutio");
}

TEST_F(CfgTest, SetupCfgOfTheDefaultsIsByteForByteTheTable) {
    EXPECT_EQ(setup_cfg(env_.cfg, 1), default_setup_cfg());
}

// Each case changes only the named fields of the defaults and checks only the listed words. With
// the table's defaults, timeOff 8 gives 48 at offset 200 and battery12 121 gives 5 at offset 204.
// The cases show timeOff 0 and 4 giving 0 and 6, battery12 116 and 123 giving 0 and 7, and a
// security lamp value of 0 writing 0 at offset 216 whatever the security setting.
TEST_F(CfgTest, SetupCfgMapsItsValues) {
    struct Case {
        const char* what;
        std::function<void(SystemConfig*)> change;
        int securityLed;
        std::vector<std::pair<int, int32_t>> words;
    } cases[] = {
        {"time-off 0", [](SystemConfig* c) { c->timeOff = 0; }, 1, {{200, 0}}},
        {"time-off 4", [](SystemConfig* c) { c->timeOff = 4; }, 1, {{200, 6}}},
        {"battery12 none", [](SystemConfig* c) { c->battery12 = 0; }, 1, {{204, 0}}},
        {"battery12 116", [](SystemConfig* c) { c->battery12 = 116; }, 1, {{204, 0}}},
        {"battery12 123", [](SystemConfig* c) { c->battery12 = 123; }, 1, {{204, 7}}},
        {"battery24 off-step", [](SystemConfig* c) { c->battery24 = 233; }, 1, {{208, 0}}},
        {"battery24 246", [](SystemConfig* c) { c->battery24 = 246; }, 1, {{208, 7}}},
        {"speaker 0 muted", [](SystemConfig* c) { c->speakerVolume = 0; c->mute = 1; }, 1, {{112, 4}, {108, 0}}},
        {"speaker 2", [](SystemConfig* c) { c->speakerVolume = 2; }, 1, {{112, 2}}},
        {"security lamp off", [](SystemConfig* c) { c->security = 3; }, 0, {{216, 0}}},
        {"security 3", [](SystemConfig* c) { c->security = 3; }, 1, {{216, 3}}},
        {"parking 1", [](SystemConfig* c) { c->parking = 1; }, 1, {{184, 0}}},
        {"picture steps", [](SystemConfig* c) { c->brightness = 1; c->contrast = 7; c->frameRate = 1; },
         1, {{64, -3}, {68, 3}, {72, -3}, {56, 1}}},
        {"motion 3", [](SystemConfig* c) { c->motion = 3; }, 1, {{196, 5}}},
        {"motion 1", [](SystemConfig* c) { c->motion = 1; }, 1, {{196, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case keeps one case's change out of the next.
        SystemConfig cfg;
        SystemCfgDefaults(&cfg);
        c.change(&cfg);
        std::string image = setup_cfg(&cfg, c.securityLed);
        for (auto [offset, value] : c.words)
            EXPECT_EQ(word_at(image, offset), value) << "word " << offset;
    }
}

TEST_F(CfgTest, CardFilesAreWrittenWhenMissingOrAfterOverrides) {
    // With flag 0 the files are written because they are missing; the card's folders are created
    // along with them.
    EXPECT_EQ(WriteSystemCfgToSd(&env_, 0), 0);
    EXPECT_EQ(WriteSystemCfgToSdCfg(&env_, 0), 0);
    EXPECT_EQ(get("/mnt/mmc/setting/setting.dat"), kDefaultText);
    EXPECT_EQ(get("/mnt/mmc/setting/setup.cfg"), default_setup_cfg());
    for (const char* d : {"/rec", "/motion", "/event", "/manual", "/update", "/setting"})
        EXPECT_TRUE(has(std::string("/mnt/mmc") + d)) << d;

    // Files that hold what the settings give are left alone...
    ino_t text = inode("/mnt/mmc/setting/setting.dat"), image = inode("/mnt/mmc/setting/setup.cfg");
    // A second pass with flag 0 on files that already hold what the settings give leaves the same
    // inodes, so nothing is rewritten.
    EXPECT_EQ(WriteSystemCfgToSd(&env_, 0), 0);
    EXPECT_EQ(WriteSystemCfgToSdCfg(&env_, 0), 0);
    EXPECT_EQ(inode("/mnt/mmc/setting/setting.dat"), text);
    EXPECT_EQ(inode("/mnt/mmc/setting/setup.cfg"), image);
    // ...and replaced whole after an import.
    EXPECT_EQ(WriteSystemCfgToSd(&env_, 1), 0);
    // With flag 1 both files get new inodes, so they are replaced by new files rather than
    // rewritten in place, and no ".tmp" file is left behind.
    EXPECT_EQ(WriteSystemCfgToSdCfg(&env_, 1), 0);
    EXPECT_NE(inode("/mnt/mmc/setting/setting.dat"), text);
    EXPECT_NE(inode("/mnt/mmc/setting/setup.cfg"), image);
    EXPECT_EQ(get("/mnt/mmc/setting/setting.dat"), kDefaultText);
    EXPECT_EQ(get("/mnt/mmc/setting/setup.cfg"), default_setup_cfg());
    EXPECT_FALSE(has("/mnt/mmc/setting/setting.dat.tmp"));
    EXPECT_FALSE(has("/mnt/mmc/setting/setup.cfg.tmp"));
}

// What a power cut or a stale commit can leave on the card is written again
// from the settings in use at the next start.
TEST_F(CfgTest, TornEmptyOrStaleCardFilesAreRewrittenAtStart) {
    // A record that differs from the defaults only in quality gives well-formed files that are
    // simply stale.
    SystemConfig other;
    SystemCfgDefaults(&other);
    other.quality = 1;
    char otherText[1024];
    int otherLen = FormatSettingText(&other, otherText, sizeof otherText);
    const std::string text = kDefaultText, image = default_setup_cfg();
    // The cases are empty files, the first half of the text and the first 100 bytes of the image,
    // each file with extra bytes, the stale files, and zeros of the right length. Each is
    // rewritten under flag 0, so the check compares contents rather than testing whether the files
    // exist.
    const std::pair<std::string, std::string> damaged[] = {
        {"", ""},
        {text.substr(0, text.size() / 2), image.substr(0, 100)},
        {text + "x", image + std::string(4, '\0')},
        {std::string(otherText, (size_t)otherLen), setup_cfg(&other, 1)},
        {std::string(text.size(), '\0'), std::string(image.size(), '\0')},
    };
    for (const auto& [badText, badImage] : damaged) {
        SCOPED_TRACE(badText.size());
        put("/mnt/mmc/setting/setting.dat", badText);
        put("/mnt/mmc/setting/setup.cfg", badImage);
        EXPECT_EQ(WriteSystemCfgToSd(&env_, 0), 0);
        EXPECT_EQ(WriteSystemCfgToSdCfg(&env_, 0), 0);
        EXPECT_EQ(get("/mnt/mmc/setting/setting.dat"), kDefaultText);
        EXPECT_EQ(get("/mnt/mmc/setting/setup.cfg"), default_setup_cfg());
    }
}

// The commit stores the NAND copy and replaces the card's text whole from
// the copy in "/tmp" (no window in which the card holds no settings).
TEST_F(CfgTest, CommitStoresTheNandCopyThenReplacesTheCardText) {
    // timeOff is changed before the text copy in "/tmp" is made, so the copy carries the value the
    // commit must write.
    env_.cfg->timeOff = 2;
    EXPECT_EQ(systemcfgsavetmp(&env_), 1);
    // The card text is made different and its inode is noted, so the checks below show it was
    // replaced by a new file holding the "/tmp" copy.
    put("/mnt/mmc/setting/setting.dat", "older");
    ino_t before = inode("/mnt/mmc/setting/setting.dat");
    EXPECT_EQ(systemcfgsave(&env_), 1);
    // Word 92 of the NAND copy holds timeOff, as set on the line above.
    EXPECT_EQ(word_at(get("/mnt/nand/system/qm7/qm7.cfg"), 92), 2);
    EXPECT_EQ(get("/mnt/mmc/setting/setting.dat"), get("/tmp/setting.dat"));
    EXPECT_NE(inode("/mnt/mmc/setting/setting.dat"), before);
    // Without a text copy only the NAND copy is written.
    unlink(path("/tmp/setting.dat").c_str());
    // A second commit with no "/tmp" copy updates the NAND copy to 3, while the card text still
    // reads 2 from the first commit.
    env_.cfg->timeOff = 3;
    EXPECT_EQ(systemcfgsave(&env_), 1);
    EXPECT_EQ(word_at(get("/mnt/nand/system/qm7/qm7.cfg"), 92), 3);
    EXPECT_NE(get("/mnt/mmc/setting/setting.dat").find("timeoffvalue : 2\n"), std::string::npos);
}

TEST_F(CfgTest, CardFilesNeedACardAndARecord) {
    // With no card both writers return 0 and leave no file behind.
    g_have_sdcard = 0;
    EXPECT_EQ(WriteSystemCfgToSd(&env_, 1), 0);
    EXPECT_EQ(WriteSystemCfgToSdCfg(&env_, 1), 0);
    EXPECT_FALSE(has("/mnt/mmc/setting/setting.dat"));
    EXPECT_FALSE(has("/mnt/mmc/setting/setup.cfg"));
    // A value-initialised EnvData has a null cfg pointer, so each writer returns -1.
    EnvData none{};
    EXPECT_EQ(WriteSystemCfgToSd(&none, 1), -1);
    EXPECT_EQ(WriteSystemCfgToSdCfg(&none, 1), -1);
    g_have_sdcard = 1;
    std::filesystem::remove_all(path("/mnt/mmc/setting"));
    // A plain file where the setting folder should be makes the text writer fail with -1.
    put("/mnt/mmc/setting", "a file where the folder should be");
    EXPECT_EQ(WriteSystemCfgToSd(&env_, 1), -1);
}

TEST_F(CfgTest, ServerExportsChooseTheModeFromIgnitionAndAutoParking) {
    struct Case {
        int autoParking;
        const char* acc;
        int mode, bootMode;
    } cases[] = {{1, "1", 2, 2}, {1, "0", 1, 3}, {0, "1", 1, 3}};
    for (const Case& c : cases) {
        // The trace label is autoParking*10 plus the digit, for example 10 for auto parking with
        // "0".
        SCOPED_TRACE(c.autoParking * 10 + (c.acc[0] - '0'));
        env_.cfg->autoParking = c.autoParking;
        gio(6, c.acc);
        EXPECT_EQ(UpdateSystemCfgToServer(&env_), 0);
        EXPECT_EQ(env_.recMode.load().mode, c.mode);
        EXPECT_EQ(g_rec.BOOT_MODE, c.bootMode);
        // "/tmp/state" holds the mode as a 4-byte little-endian word: the mode byte, then three
        // zero bytes.
        EXPECT_EQ(get("/tmp/state"), std::string(1, (char)c.mode) + std::string(3, '\0'));
    }
}

TEST_F(CfgTest, ServerExportsHoldOneLittleEndianWordEach) {
    gio(6, "0");
    device_type = 12;
    env_.cfg->quality = 2;
    env_.cfg->sensitivityPark = 9;
    env_.cfg->hourFormat = 1;
    EXPECT_EQ(UpdateSystemCfgToServer(&env_), 0);
    // The names are used as the files are named, "qulity" included. Quality 2, park sensitivity 9,
    // hour format 1 and device 12 come from the settings above; the other words are the defaults'
    // exports.
    const std::pair<const char*, int32_t> expected[] = {
        {"state", 1},        {"frame", 3},           {"qulity", 2},           {"resolution", 3},
        {"sensitivity", 8},  {"sensitivity_drv", 8}, {"sensitivity_park", 9}, {"sound", 1},
        {"memtype", 1},      {"device", 12},         {"GMT", 21},             {"reversal", 0},
        {"eventnum", 40},    {"motionnum", 40},      {"manualnum", 40},       {"event_over", 1},
        {"parking_over", 1}, {"force_over", 1},      {"hour", 1},             {"parking", 2},
    };
    for (auto [name, value] : expected) {
        std::string bytes = get(std::string("/tmp/") + name);
        // Every export must be exactly one 4-byte word, so a longer or shorter file fails here
        // before its value is read.
        ASSERT_EQ(bytes.size(), 4u) << name;
        EXPECT_EQ(word_at(bytes, 0), value) << name;
    }
    // "/tmp/gps_reset" is written only once g_GpsReset is set, and then holds 1 as a little-endian
    // word.
    EXPECT_FALSE(has("/tmp/gps_reset"));
    g_GpsReset = 1;
    UpdateSystemCfgToServer(&env_);
    EXPECT_EQ(get("/tmp/gps_reset"), std::string("\x01\0\0\0", 4));
}

TEST_F(CfgTest, TextCopyForTheCommitReplacesAnOlderOne) {
    put("/tmp/setting.dat", "older");
    env_.cfg->timeOff = 2;
    EXPECT_EQ(systemcfgsavetmp(&env_), 1);
    std::string expected = kDefaultText;
    // 16 is the length of "timeoffvalue : 8", so only that line of the default text changes.
    expected.replace(expected.find("timeoffvalue : 8"), 16, "timeoffvalue : 2");
    EXPECT_EQ(get("/tmp/setting.dat"), expected);
    std::filesystem::remove_all(path("/tmp"));
    // With "/tmp" removed the copy has no folder to go in, and the call returns -1.
    EXPECT_EQ(SaveCfgDataToTMP(env_.cfg, nullptr), -1); // no folder to create it in
}
