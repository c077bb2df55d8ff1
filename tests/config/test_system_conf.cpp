// The configuration record: layout, defaults, the NAND copy and the card's
// override and marker files.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "app/system_conf.h"
#include "cfg_fixture.h"

namespace {

using Changes = std::vector<std::pair<int, int32_t>>; // offset, value

// The built-in defaults by byte offset, as the record's table states them.
const Changes kDefaults = {
    {0, 1},    {4, 164},  {8, 30},  {12, 3},  {16, 3},  {20, 3},   {24, 0},   {28, 4},   {32, 4},  {36, 4},  {40, 1},
    {44, 4},   {48, 0},   {52, 0},  {56, 8},  {60, 7},  {64, 40},  {68, 40},  {72, 40},  {76, 2},  {80, 1},  {84, 2},
    {88, 121}, {92, 8},   {96, 1},  {100, 1}, {104, 0}, {108, 1},  {112, 1},  {116, 1},  {120, 21}, {124, 0}, {128, 0},
    {132, 1},  {136, 0},  {140, 100}, {144, 1}, {148, 0}, {152, 0}, {156, 242}, {160, 2},
};

// Takes all sizeof(SystemConfig) bytes of a record in memory, so it compares byte for byte with
// expected_record and with stored files.
std::string record_bytes(const SystemConfig* cfg) {
    return std::string(reinterpret_cast<const char*>(cfg), sizeof(SystemConfig));
}

// The defaults with `changes` applied, as stored bytes.
std::string expected_record(const Changes& changes) {
    // Starts from 164 zero bytes, writes the defaults and then the changes as little-endian words,
    // so a change overrides the default at its offset; {16, 1} puts 01 00 00 00 in bytes 16 to 19.
    std::string bytes(164, '\0');
    for (const Changes* list : {&kDefaults, &changes})
        for (auto [offset, value] : *list)
            for (int k = 0; k < 4; k++)
                bytes[offset + k] = (char)((uint32_t)value >> (8 * k));
    return bytes;
}

// Little-endian encoding of one word: 164 gives a4 00 00 00 and -1 gives ff ff ff ff.
std::string le_word(int32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; k++)
        s[k] = (char)((uint32_t)v >> (8 * k));
    return s;
}

} // namespace

TEST(SystemConfigRecord, IsFortyOneWordsAtTheStoredOffsets) {
    // 164 bytes are 41 words of 4 bytes; the fields below check a sample of named members against
    // their stored offsets.
    EXPECT_EQ(sizeof(SystemConfig), 164u);
    struct {
        size_t offset, expected;
    } fields[] = {
        {offsetof(SystemConfig, deviceType), 8},        {offsetof(SystemConfig, speakerVolume), 44},
        {offsetof(SystemConfig, mute), 52},             {offsetof(SystemConfig, sensitivityDrive), 56},
        {offsetof(SystemConfig, autoParking), 80},      {offsetof(SystemConfig, battery12), 88},
        {offsetof(SystemConfig, timeOff), 92},          {offsetof(SystemConfig, hourFormat), 104},
        {offsetof(SystemConfig, timeZone), 120},        {offsetof(SystemConfig, security), 132},
        {offsetof(SystemConfig, partition), 144},       {offsetof(SystemConfig, battery24), 156},
        {offsetof(SystemConfig, sensitivityPreset), 160},
    };
    for (auto& f : fields)
        EXPECT_EQ(f.offset, f.expected);
}

TEST_F(CfgTest, DefaultsMatchTheTableAndTakeTheVoiceSet) {
    // The fixture's record starts as the defaults table; SystemCfgDefaults copies device_type into
    // deviceType, so setting it to 12 first yields 12.
    EXPECT_EQ(record_bytes(env_.cfg), expected_record({}));
    device_type = 12;
    SystemCfgDefaults(env_.cfg);
    EXPECT_EQ(env_.cfg->deviceType, 12);
}

// ---- NAND copy ------------------------------------------------------------

TEST_F(CfgTest, StoredRecordLoadsAsFarAsItsLengthAndNeverPastTheRecord) {
    SystemConfig stored;
    SystemCfgDefaults(&stored);
    // The three changes sit at offsets 12, 144 and 156, so each case shows how far into the record
    // loading reached.
    stored.resolution = 1;   // offset 12
    stored.partition = 3;    // offset 144
    stored.battery24 = 0;    // offset 156
    std::string full = record_bytes(&stored);
    // Per case: the version and length words written into the file, the file's size after
    // truncating or padding, the expected return and the expected differences from the defaults.
    struct Case {
        const char* what;
        int32_t version;
        int32_t length;
        size_t fileSize;
        int taken;
        Changes changes;
    } cases[] = {
        {"whole record", 1, 164, 164, 1, {{12, 1}, {144, 3}, {156, 0}}},
        {"other version", 2, 164, 164, 0, {}},
        {"shorter stored length", 1, 100, 164, 1, {{12, 1}, {4, 100}}},
        {"file shorter than its length", 1, 150, 148, 1, {{12, 1}, {144, 3}, {4, 150}}},
        {"length above the record is clamped", 1, 4000, 4000, 1, {{12, 1}, {144, 3}, {156, 0}, {4, 4000}}},
        {"negative length loads nothing", 1, -5, 164, 1, {}},
        {"no length word", 1, 164, 6, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = full;
        // Truncates the file below 164 bytes or pads it with 0x5a, which must never reach the
        // record when the length is clamped.
        file.resize(c.fileSize, '\x5a');
        file.replace(0, 4, le_word(c.version));
        // The length word is written only when the file is long enough to hold it; the six-byte
        // case has none and loads nothing.
        if (c.fileSize >= 8)
            file.replace(4, 4, le_word(c.length));
        SystemConfig cfg;
        SystemCfgDefaults(&cfg);
        // With length 100 only bytes 0 to 99 load, so offsets 144 and 156 keep their defaults
        // while the length word itself is loaded as 100; with length 150 and a 148-byte file,
        // loading stops at 148, taking 144 but not 156.
        EXPECT_EQ(LoadSystemCfgRecord(&cfg, reinterpret_cast<const uint8_t*>(file.data()), file.size()), c.taken);
        EXPECT_EQ(record_bytes(&cfg), expected_record(c.changes));
    }
}

TEST_F(CfgTest, NandCopyReplacesDefaultsAndSetsTheBootPartitionAndTimeOff) {
    // With no stored file the read returns -1.
    EXPECT_EQ(ReadSystemCfgFromNand(&env_), -1); // no stored file
    SystemConfig stored;
    SystemCfgDefaults(&stored);
    stored.partition = 2;
    stored.timeOff = 3;
    put("/mnt/nand/system/qm7/qm7.cfg", record_bytes(&stored));
    // Loading also copies partition into bootPartition and timeOff into timeOffIdx.
    EXPECT_EQ(ReadSystemCfgFromNand(&env_), 0);
    EXPECT_EQ(env_.cfg->partition, 2);
    EXPECT_EQ(env_.bootPartition, 2);
    EXPECT_EQ(env_.timeOffIdx, 3);

    // A version word of 0 is ignored, yet the read still returns 0 because the file exists; the
    // record stays at the defaults and bootPartition keeps 1.
    stored.recordVersion = 0; // not a record: ignored, still a stored file
    SystemCfgDefaults(env_.cfg);
    env_.bootPartition = 1;
    put("/mnt/nand/system/qm7/qm7.cfg", record_bytes(&stored));
    EXPECT_EQ(ReadSystemCfgFromNand(&env_), 0);
    EXPECT_EQ(record_bytes(env_.cfg), expected_record({}));
    EXPECT_EQ(env_.bootPartition, 1);
}

// A record with the right version word but damaged fields (here every
// word -1 after the version and length): nothing the settings do not
// allow reaches the exports, the card or the prompts, and the stored copy
// is mended at once.
TEST_F(CfgTest, RecordOfMinusOneWordsLoadsAsDefaultsAndIsWrittenBack) {
    // Version 1 and length 164, then 39 words of -1, 41 words and 164 bytes in all.
    std::string stored = le_word(1) + le_word(164);
    for (int i = 2; i < 41; i++)
        stored += le_word(-1);
    put("/mnt/nand/system/qm7/qm7.cfg", stored);
    // timeOffIdx starts at 3 so the check shows it follows the mended timeOff, whose default is 8.
    env_.timeOffIdx = 3;
    EXPECT_EQ(ReadSystemCfgFromNand(&env_), 0);
    // The reserved words, the hour format and the time zone take any value.
    const Changes anyValue = {{48, -1}, {104, -1}, {120, -1}, {124, -1}, {128, -1}, {136, -1},
                              {140, -1}, {148, -1}, {152, -1}};
    // Every range-checked word falls back to its default, while the listed words keep -1.
    EXPECT_EQ(record_bytes(env_.cfg), expected_record(anyValue));
    EXPECT_EQ(env_.cfg->mute, 0);
    EXPECT_EQ(env_.timeOffIdx, 8);
    // The NAND file is rewritten with the mended record, not left with the -1 words.
    EXPECT_EQ(get("/mnt/nand/system/qm7/qm7.cfg"), expected_record(anyValue));
}

TEST_F(CfgTest, EachStoredFieldIsCheckedAgainstItsRange) {
    struct Case {
        // Each case stores the defaults with one word changed; loaded is the value after the range
        // check: the stored value when allowed, the default otherwise. At offset 88, 0 and 116
        // pass while 115 falls back to the default 121.
        int offset;
        int32_t stored;
        int32_t loaded;
    } cases[] = {
        {8, 39, 39},    {8, 40, 30},     {12, 0, 3},      {16, 2, 2},      {16, 4, 3},    {24, 1, 1},
        {28, 0, 4},     {28, 7, 7},      {44, 0, 0},      {44, 5, 4},      {52, 1, 1},    {52, 2, 0},
        {56, 10, 10},   {56, 11, 8},     {60, 0, 7},      {64, 0, 0},      {64, -5, 40},  {76, 3, 2},
        {84, 0, 2},     {88, 0, 0},      {88, 115, 121},  {88, 116, 116},  {92, 9, 8},    {100, 3, 1},
        {104, 7, 7},    {132, 4, 1},     {144, 0, 1},     {144, 3, 3},     {156, 0, 0},   {156, 247, 242},
        {156, 233, 233}, {160, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " stored " + std::to_string(c.stored));
        // The record is reset before each case so a mended field from the previous case cannot
        // carry over.
        SystemCfgDefaults(env_.cfg);
        std::string stored = expected_record({{c.offset, c.stored}});
        put("/mnt/nand/system/qm7/qm7.cfg", stored);
        EXPECT_EQ(ReadSystemCfgFromNand(&env_), 0);
        // The stored file must equal the record it had only when nothing was mended, and the
        // mended record otherwise.
        EXPECT_EQ(record_bytes(env_.cfg), expected_record({{c.offset, c.loaded}}));
        // Rewritten only when something was mended.
        EXPECT_EQ(get("/mnt/nand/system/qm7/qm7.cfg"), c.stored == c.loaded ? stored : record_bytes(env_.cfg));
    }
}

TEST(SystemConfigRecord, OverrideRulesAndStoredRecordsShareOneTableOfRanges) {
    // SystemCfgValueAllowed takes a member pointer and a value and returns 1 when the value is in
    // that field's range; hourFormat accepts any value, here -7.
    EXPECT_EQ(SystemCfgValueAllowed(&SystemConfig::battery12, 0), 1);
    EXPECT_EQ(SystemCfgValueAllowed(&SystemConfig::battery12, 1), 0);
    EXPECT_EQ(SystemCfgValueAllowed(&SystemConfig::battery24, 246), 1);
    EXPECT_EQ(SystemCfgValueAllowed(&SystemConfig::quality, 0), 0);
    EXPECT_EQ(SystemCfgValueAllowed(&SystemConfig::hourFormat, -7), 1);
    SystemConfig cfg;
    SystemCfgDefaults(&cfg);
    EXPECT_EQ(SystemCfgCheck(&cfg), 0); // the defaults are allowed values
    cfg.quality = 9;
    cfg.partition = -1;
    // SystemCfgCheck returns how many fields it mended and resets each to its default: quality 9
    // becomes 3 and partition -1 becomes 1, giving 2.
    EXPECT_EQ(SystemCfgCheck(&cfg), 2);
    EXPECT_EQ(cfg.quality, 3);
    EXPECT_EQ(cfg.partition, 1);
}

TEST_F(CfgTest, NandCopyIsWrittenOnlyAfterOverridesAndStampedAsARecord) {
    // With 0 as the second argument the call returns 0 and writes no file.
    EXPECT_EQ(WriteSystemCfgToNand(&env_, 0), 0);
    EXPECT_FALSE(has("/mnt/nand/system/qm7/qm7.cfg"));
    put("/mnt/nand/system/qm7/qm7.cfg", "old");
    env_.cfg->recordSize = 0;
    env_.cfg->recordVersion = 7;
    env_.cfg->quality = 1;
    // With 2, the written record has its size and version words set back to 164 and 1 although the
    // record in use held 0 and 7, and the old file is replaced whole.
    EXPECT_EQ(WriteSystemCfgToNand(&env_, 2), 0);
    EXPECT_EQ(get("/mnt/nand/system/qm7/qm7.cfg"), expected_record({{16, 1}}));
    // No .tmp file remains beside the stored copy after a successful write.
    EXPECT_FALSE(has("/mnt/nand/system/qm7/qm7.cfg.tmp"));

    // A zeroed EnvData has a null record pointer, and the write returns -1.
    EnvData none{};
    EXPECT_EQ(WriteSystemCfgToNand(&none, 1), -1);
}

TEST_F(CfgTest, AtomicWriteLeavesTheOldFileWhenTheFolderIsMissing) {
    // A missing folder makes the write fail with -1; an existing file is replaced by the new
    // contents.
    EXPECT_EQ(WriteFileAtomic(path("/nowhere/qm7.cfg").c_str(), "x", 1), -1);
    put("/mnt/nand/a", "old");
    EXPECT_EQ(WriteFileAtomic(path("/mnt/nand/a").c_str(), "new!", 4), 0);
    EXPECT_EQ(get("/mnt/nand/a"), "new!");
}

// ---- override files -------------------------------------------------------

struct OverrideCase {
    // Per case: the override file's name in the card's setting folder, the single byte it holds,
    // the expected differences from the defaults and the count the read returns.
    const char* file;
    uint8_t value;
    Changes changes;
    int counted;
};

TEST_F(CfgTest, EachOverrideFileAppliesItsRuleAndIsConsumed) {
    // Refused values are still counted and leave the record unchanged; setmutevalue is counted 0
    // and not applied. Speaker 0 also sets mute to 1, speaker 9 becomes 4, and a sensitivity
    // preset also sets both single sensitivities, 3 giving 10 and 9.
    const OverrideCase cases[] = {
        {"setresolutionvalue.dat", 2, {{12, 2}}, 1},
        {"setresolutionvalue.dat", 4, {}, 1},
        {"setframevalue.dat", 1, {{20, 1}}, 1},
        {"setframevalue.dat", 0, {}, 1},
        {"setqualityvalue.dat", 2, {{16, 2}}, 1},
        {"setreversalvalue.dat", 1, {{24, 1}}, 1},
        {"setreversalvalue.dat", 2, {}, 1},
        {"setbrightvalue.dat", 7, {{28, 7}}, 1},
        {"setbrightvalue.dat", 8, {}, 1},
        {"setsharpnessvalue.dat", 1, {{32, 1}}, 1},
        {"setcontrastvalue.dat", 5, {{36, 5}}, 1},
        {"setsoundvalue.dat", 0, {{40, 0}}, 1},
        {"setmutevalue.dat", 1, {}, 0},
        {"setspeakervalue.dat", 0, {{44, 0}, {52, 1}}, 1},
        {"setspeakervalue.dat", 3, {{44, 3}}, 1},
        {"setspeakervalue.dat", 9, {{44, 4}}, 1},
        {"setencodingvalue.dat", 5, {}, 1},
        {"setautoparkingvalue.dat", 0, {{80, 0}}, 1},
        {"setparkingvalue.dat", 0, {{76, 0}}, 1},
        {"setparkingvalue.dat", 3, {}, 1},
        {"setsensitivityvalue1.dat", 10, {{56, 10}}, 1},
        {"setsensitivityvalue1.dat", 11, {}, 1},
        {"setsensitivityvalue2.dat", 1, {{60, 1}}, 1},
        {"setsensitivityvalue.dat", 3, {{160, 3}, {56, 10}, {60, 9}}, 1},
        {"setsensitivityvalue.dat", 1, {{160, 1}, {56, 6}, {60, 5}}, 1},
        {"setsensitivityvalue.dat", 4, {}, 1},
        {"setmotionvalue.dat", 3, {{84, 3}}, 1},
        {"settimeoffvalue.dat", 0, {{92, 0}}, 1},
        {"settimeoffvalue.dat", 9, {}, 1},
        {"setbatteryvalue1.dat", 115, {}, 1},
        {"setbatteryvalue1.dat", 0, {{88, 0}}, 1},
        {"setbatteryvalue1.dat", 116, {{88, 116}}, 1},
        {"setbatteryvalue1.dat", 124, {}, 1},
        {"setbatteryvalue2.dat", 232, {{156, 232}}, 1},
        {"setbatteryvalue2.dat", 0, {{156, 0}}, 1},
        {"setbatteryvalue2.dat", 247, {}, 1},
        {"settempoffvalue.dat", 0, {{96, 0}}, 1},
        {"setpartitionvalue.dat", 3, {{144, 3}}, 1},
        {"setpartitionvalue.dat", 0, {}, 1},
        {"setevtoverwritevalue.dat", 0, {{108, 0}}, 1},
        {"setmanuoverwritevalue.dat", 0, {{116, 0}}, 1},
        {"setmotoverwritevalue.dat", 0, {{112, 0}}, 1},
        {"setsecurityvalue.dat", 3, {{132, 3}}, 1},
        {"setsecurityvalue.dat", 4, {}, 1},
        {"setspeedValue.dat", 2, {{100, 2}}, 1},
        {"setspeedValue.dat", 3, {}, 1},
        {"sethourvalue.dat", 1, {}, 1},
        {"setdevicetype.dat", 12, {{8, 12}}, 1},
        {"setdevicetype.dat", 50, {}, 1},
    };
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " = " + std::to_string(c.value));
        // device_type 30 makes the defaults' deviceType 30, as the defaults table states, so only
        // a case's own changes differ.
        device_type = 30;
        SystemCfgDefaults(env_.cfg);
        env_.timeOffIdx = 8;
        std::string name = std::string("/mnt/mmc/setting/") + c.file;
        put(name, std::string(1, (char)c.value));
        EXPECT_EQ(ReadSystemCfgFromSd(&env_), c.counted);
        EXPECT_EQ(record_bytes(env_.cfg), expected_record(c.changes));
        // Reading leaves the file on the card; ConsumeSystemCfgOverrides deletes it and returns 1.
        EXPECT_TRUE(has(name)); // until the settings are stored
        EXPECT_EQ(ConsumeSystemCfgOverrides(), 1);
        EXPECT_FALSE(has(name));
    }
}

TEST_F(CfgTest, OverridesReachTheirSideEffects) {
    put("/mnt/mmc/setting/setbrightvalue.dat", "\x07");
    put("/mnt/mmc/setting/setcontrastvalue.dat", "\x09"); // refused: no picture file
    put("/mnt/mmc/setting/settimeoffvalue.dat", "\x02");
    put("/mnt/mmc/setting/setdevicetype.dat", "\x0c");
    // The refused contrast file is still counted, giving 4 of 4; brightness is written to
    // /tmp/Brightness as the text "7", and timeOffIdx and device_type follow their overrides.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 4);
    EXPECT_EQ(get("/tmp/Brightness"), "7");
    EXPECT_FALSE(has("/tmp/Contrast"));
    EXPECT_EQ(env_.timeOffIdx, 2);
    EXPECT_EQ(device_type, 12);
}

TEST_F(CfgTest, RefusedDeviceTypeStillSetsTheVoiceSetFromTheField) {
    env_.cfg->deviceType = 25; // as loaded from the NAND copy
    put("/mnt/mmc/setting/setdevicetype.dat", "\x32"); // 50
    // The refused value is counted, deviceType keeps 25, and device_type is taken from that field.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 1);
    EXPECT_EQ(env_.cfg->deviceType, 25);
    EXPECT_EQ(device_type, 25);
}

TEST_F(CfgTest, PresetWinsOverTheTwoSingleSensitivityFiles) {
    put("/mnt/mmc/setting/setsensitivityvalue1.dat", "\x04");
    put("/mnt/mmc/setting/setsensitivityvalue2.dat", "\x03");
    put("/mnt/mmc/setting/setsensitivityvalue.dat", "\x01");
    // All three files are counted; the preset 1 gives drive 6 and park 5 whatever the two single
    // files hold.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 3);
    EXPECT_EQ(env_.cfg->sensitivityDrive, 6);
    EXPECT_EQ(env_.cfg->sensitivityPark, 5);
}

TEST_F(CfgTest, EmptyOverrideFileIsCountedAndConsumedWithoutChange) {
    put("/mnt/mmc/setting/setqualityvalue.dat", "");
    // An empty file is counted as an override but changes no field, and consuming deletes it like
    // any other.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 1);
    EXPECT_EQ(record_bytes(env_.cfg), expected_record({}));
    ConsumeSystemCfgOverrides();
    EXPECT_FALSE(has("/mnt/mmc/setting/setqualityvalue.dat"));
}

// A socket: it exists, but no file open succeeds on it (also as root).
static void make_unopenable(const std::string& p) {
    // An ASSERT failing here only returns from this helper, not from the calling test.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, p.c_str());
    // Binding creates the socket file at the path; closing the descriptor leaves that file in
    // place.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

TEST_F(CfgTest, UnopenableOverrideIsDeletedExceptTheTwoKeptOnes) {
    for (const char* f : {"setresolutionvalue.dat", "setbatteryvalue2.dat", "setspeedValue.dat"})
        make_unopenable(path(std::string("/mnt/mmc/setting/") + f));
    // None of the three can be read, so the count is 0; consuming deletes the resolution file but
    // keeps the battery and speed files.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 0);
    EXPECT_EQ(ConsumeSystemCfgOverrides(), 1);
    EXPECT_FALSE(has("/mnt/mmc/setting/setresolutionvalue.dat"));
    EXPECT_TRUE(has("/mnt/mmc/setting/setbatteryvalue2.dat"));
    EXPECT_TRUE(has("/mnt/mmc/setting/setspeedValue.dat"));
}

// A power cut after the overrides were read but before the settings were
// stored: the overrides are still on the card, and the next start takes
// them, stores them in the NAND, then the card, and only then deletes them.
TEST_F(CfgTest, OverrideSurvivesACutBeforeTheNandWriteAndIsImportedAtTheNextStart) {
    // g_have_nand is a global, so it is set back to 0 at the end of the test for the tests after
    // it.
    g_have_nand = 1;
    put("/mnt/mmc/setting/setqualityvalue.dat", "\x01");
    put("/mnt/mmc/setting/setmutevalue.dat", "\x01");
    // Only the quality file is counted, and the read alone stores nothing and deletes nothing.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), 1);
    // The cut: nothing else of this start happens.
    EXPECT_TRUE(has("/mnt/mmc/setting/setqualityvalue.dat"));
    EXPECT_TRUE(has("/mnt/mmc/setting/setmutevalue.dat"));
    EXPECT_FALSE(has("/mnt/nand/system/qm7/qm7.cfg"));

    // Resetting the record to the defaults stands for the next start, which has only what is on
    // the card and in the NAND.
    SystemCfgDefaults(env_.cfg); // the next start
    EXPECT_EQ(ImportSystemCfg(&env_), 1);
    EXPECT_EQ(env_.cfg->quality, 1);
    // The same value lands at offset 16 in the NAND copy, as a text line in setting.dat and at
    // offset 60 in setup.cfg; after these writes both override files are deleted, the uncounted
    // mute file too.
    EXPECT_EQ(word_at(get("/mnt/nand/system/qm7/qm7.cfg"), 16), 1);
    EXPECT_NE(get("/mnt/mmc/setting/setting.dat").find("qualityvalue : 1\n"), std::string::npos);
    EXPECT_EQ(word_at(get("/mnt/mmc/setting/setup.cfg"), 60), 1);
    EXPECT_FALSE(has("/mnt/mmc/setting/setqualityvalue.dat"));
    EXPECT_FALSE(has("/mnt/mmc/setting/setmutevalue.dat"));
    g_have_nand = 0;
}

TEST_F(CfgTest, OverridesWhoseSettingsCannotBeStoredStayOnTheCard) {
    g_have_nand = 1;
    // Removing the NAND system folder makes the save fail.
    std::filesystem::remove_all(path("/mnt/nand/system"));
    put("/mnt/mmc/setting/setqualityvalue.dat", "\x02");
    // The import still counts the override and the value is in use, but the file stays on the card
    // for a later start.
    EXPECT_EQ(ImportSystemCfg(&env_), 1);
    EXPECT_EQ(env_.cfg->quality, 2); // in use for this start
    EXPECT_TRUE(has("/mnt/mmc/setting/setqualityvalue.dat"));
    g_have_nand = 0;
}

TEST_F(CfgTest, ImportNeedsTheConfigurationRecord) {
    free(env_.cfg);
    env_.cfg = nullptr;
    // Without a configuration record the read returns -1.
    EXPECT_EQ(ReadSystemCfgFromSd(&env_), -1);
}

TEST_F(CfgTest, MarkerFilesChooseTheModesInTheirPrecedence) {
    struct Case {
        std::vector<const char*> files;
        // Per case: the marker files present and the expected values of the five mode globals. A
        // debug marker sets only the quality check and blocks all others; a factory marker sets
        // only the factory check and blocks the GPS and axis ones; otherwise the log and reset
        // markers each set their own flag.
        int quality, factory, gpslog, axislog, gpsreset;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{"setdebug.dat", "setgpslog.dat"}, 1, 0, 0, 0, 0},
        {{"setdebug.dat", "setfactory.dat", "setaxislog.dat"}, 1, 0, 0, 0, 0},
        {{"setfactory.dat", "setgpslog.dat", "setgpsreset.dat"}, 0, 1, 0, 0, 0},
        {{"setgpslog.dat", "setaxislog.dat", "setgpsreset.dat"}, 0, 0, 1, 1, 1},
        {{"setgpsreset.dat"}, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The flags are globals and the folder is recreated empty, so no marker or flag carries
        // over from the previous case.
        g_QualityCheck = g_FactoryCheck = g_GpsDebug = g_AXIS_Log = g_GpsReset = 0;
        std::filesystem::remove_all(path("/mnt/mmc/setting"));
        mkdir(path("/mnt/mmc/setting").c_str(), 0755);
        for (const char* f : c.files)
            put(std::string("/mnt/mmc/setting/") + f, "");
        // Markers are not overrides, so the count stays 0.
        EXPECT_EQ(ReadSystemCfgFromSd(&env_), 0);
        EXPECT_EQ(g_QualityCheck, c.quality);
        EXPECT_EQ(g_FactoryCheck, c.factory);
        EXPECT_EQ(g_GpsDebug, c.gpslog);
        EXPECT_EQ(g_AXIS_Log, c.axislog);
        EXPECT_EQ(g_GpsReset, c.gpsreset);
        // Reading does not delete markers, unlike override files after they are consumed.
        for (const char* f : c.files) // markers stay
            EXPECT_TRUE(has(std::string("/mnt/mmc/setting/") + f));
    }
}
