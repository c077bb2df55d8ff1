// The version line, its comparison rules and the version file's upkeep.
#include <gtest/gtest.h>

#include <stdio.h>

#include "app/upgrade.h"
#include "cfg_fixture.h"

namespace {

// Sets both current versions to "v1.46", so each test compares against the same pair that kLine12
// carries.
class VersionTest : public CfgTest {
  protected:
    void SetUp() override {
        CfgTest::SetUp();
        // Both versions come out as the same text, "v1.46", through two different formats.
        snprintf(System_Ver, sizeof System_Ver, "v%s", "1.46");
        snprintf(Micom_Ver, sizeof Micom_Ver, "v%d.%d", 1, 46);
    }
};

// The expected line for the fixture's versions on a 12 V supply: product, system version, MICOM
// version and supply token, each followed by a blank, then CR LF.
const char kLine12[] = "QV730 v1.46 v1.46 12V \r\n";

} // namespace

TEST_F(VersionTest, LineNamesProductVersionsAndSupply) {
    char line[256];
    // The last argument picks the supply token: 0 gives "12V", 1 gives "24V".
    FormatVersionLine(line, sizeof line, 0);
    EXPECT_STREQ(line, kLine12);
    FormatVersionLine(line, sizeof line, 1);
    EXPECT_STREQ(line, "QV730 v1.46 v1.46 24V \r\n");
}

// A stored token passes when it is a leading part of the current text ("v1" or "v1.4" of "v1.46")
// and fails when it is longer or different; a stored supply must match the requested one, a line
// without one matches either, and a line holding both "12V" and "24V" matches a 24 V supply.
TEST_F(VersionTest, StoredLineIsCurrentWhenItsTokensLeadTheVersions) {
    struct Case {
        const char* line;
        int supply24;
        int current;
    } cases[] = {
        {kLine12, 0, 1},
        {"QV730 v1 v1 12V \r\n", 0, 1}, // leading parts
        {"QV730 v1.4 v1.46", 1, 1},     // no supply stored
        {"QV730 v1.45 v1.46 12V \r\n", 0, 0},
        {"QV730 v1.46 v1.45 12V \r\n", 0, 0},
        {"QV730 v1.46.2 v1.46 12V \r\n", 0, 0},
        {kLine12, 1, 0},
        {"QV730 v1.46 v1.46 24V \r\n", 0, 0},
        {"QV730 v1.46 v1.46 24V \r\n", 1, 1},
        {"QV730 v1.46 v1.46 12V 24V\r\n", 1, 1}, // 24V wins
        {"QV730 v1.46\r\n", 0, 0},                // no MICOM token
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        VersionInfo info;
        // An empty line and a line without a MICOM token both come out as not current.
        ParseVersionLine(c.line, &info);
        EXPECT_EQ(VersionIsCurrent(&info, System_Ver, Micom_Ver, c.supply24), c.current);
    }
}

TEST_F(VersionTest, TokensRunToTheNextBlankOrLineFeed) {
    VersionInfo info;
    // A line feed ends a token as a blank does, and the number before "V" becomes the supply.
    ParseVersionLine("QV730 v2.0\nv3 12V", &info);
    EXPECT_STREQ(info.system, "v2.0");
    EXPECT_STREQ(info.micom, "v3");
    EXPECT_EQ(info.supply, 12);
    // The same info is reused: when the new line lacks a MICOM token and a supply, parsing clears
    // what the previous line set.
    ParseVersionLine("QV730 v1.46", &info);
    EXPECT_STREQ(info.system, "v1.46");
    EXPECT_STREQ(info.micom, "");
    EXPECT_EQ(info.supply, 0);
    // A 401-character token shows that the system token is cut at 255 characters.
    std::string longLine = "v" + std::string(400, '9');
    ParseVersionLine(longLine.c_str(), &info); // only the first 255 characters count
    EXPECT_EQ(strlen(info.system), 255u);
}

// WriteVersionToSd decides the card file's content: with neither file it writes a fresh line, and
// a non-empty NAND copy is copied even when older. An empty NAND copy or empty card file gets a
// fresh line. A current card file stays as it is, while an older version or a changed supply gets
// the fresh line.
TEST_F(VersionTest, VersionFileIsWrittenCopiedKeptOrRenewed) {
    mkdir(path("/mnt/mmc/update").c_str(), 0755);
    struct Case {
        const char* what;
        const char* card;  // null: no card file
        const char* nand;  // null: no NAND copy
        int volts;
        std::string expected;
    } cases[] = {
        {"new", nullptr, nullptr, 12, kLine12},
        {"from the NAND copy", nullptr, "QV730 v1.40 v1.40 12V \r\n", 12, "QV730 v1.40 v1.40 12V \r\n"},
        {"empty NAND copy", nullptr, "", 12, kLine12},
        {"current is kept", "QV730 v1 v1 12V \r\n", nullptr, 12, "QV730 v1 v1 12V \r\n"},
        {"older is renewed", "QV730 v1.40 v1.46 12V \r\n", nullptr, 12, kLine12},
        {"supply changed", kLine12, nullptr, 24, "QV730 v1.46 v1.46 24V \r\n"},
        {"empty file is renewed", "", nullptr, 12, kLine12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first, so no case sees what the previous one wrote.
        std::filesystem::remove(path("/mnt/mmc/update/version.txt"));
        std::filesystem::remove(path("/mnt/nand/system/qm7/version.txt"));
        if (c.card)
            put("/mnt/mmc/update/version.txt", c.card);
        if (c.nand)
            put("/mnt/nand/system/qm7/version.txt", c.nand);
        // The battery record's volts select the supply token that the fresh line carries.
        env_.battery.update([&](SupplyRecord& r) { r.volts = c.volts; });
        EXPECT_EQ(WriteVersionToSd(&env_), 0);
        EXPECT_EQ(get("/mnt/mmc/update/version.txt"), c.expected);
    }
}

TEST_F(VersionTest, NoUpgradeTriggerOnlyWritesTheVersionFile) {
    std::filesystem::create_directories(path("/mnt/mmc/update"));
    put("/mnt/mmc/update/data.tgz", "archive");
    put("/mnt/mmc/update/version.txt", "QV730 v1 v1 12V \r\n");
    // Unlike WriteVersionToSd's "current is kept" case, the same stored line ends up replaced by
    // the full kLine12, while the archive beside it is left untouched.
    EXPECT_EQ(CheckSystemUpgrade(&env_), 0);
    EXPECT_EQ(get("/mnt/mmc/update/data.tgz"), "archive");
    EXPECT_EQ(get("/mnt/mmc/update/version.txt"), kLine12);
}
