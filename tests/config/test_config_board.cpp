// The configuration start, the card's override and marker files, the card
// check and the upgrade from the card, each as the board leaves its card,
// flash and volatile /tmp (the power-cut campaign is test_config_powercut).
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/system_conf.h"
#include "devices/lamps.h"
#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;
using vbtest::Match;

// Every start here passes this speed to the harness. Every wait is capped at 60 seconds.
constexpr double kSpeed = 10;
constexpr int kWaitMs = 60000;
// The NAND record's path under the board's root, where tests plant a stored copy and read back
// what the start wrote.
const char* const kNandCfg = "/nand/system/qm7/qm7.cfg";

void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream truncates by default, so a put replaces a file's whole content; parent folders
    // are created first.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    // stat succeeds for folders as well as files, so this also checks for directories such as
    // "/sd/rec".
    return stat(path.c_str(), &st) == 0;
}

std::string record_bytes(const SystemConfig& cfg) {
    // The raw bytes of the record, compared byte for byte with the NAND copy.
    return std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg);
}

SystemConfig defaults() {
    SystemConfig cfg;
    SystemCfgDefaults(&cfg);
    return cfg;
}

int32_t word_at(const std::string& bytes, size_t offset) {
    // A file too short to hold the word gives INT32_MIN, so a missing or torn export fails any
    // check against a real value.
    if (bytes.size() < offset + 4)
        return INT32_MIN;
    uint32_t v = 0;
    // Bytes are read from the highest down, which assembles them little-endian: 0A 00 00 00 gives
    // 10.
    for (int k = 3; k >= 0; k--)
        v = v << 8 | (uint8_t)bytes[offset + k];
    return (int32_t)v;
}

// Start arguments that keep what a test put in the root beforehand.
std::vector<std::string> keep(const Board& b) {
    // An empty ".vboard" file is placed in the root along with "--keep", so the start keeps the
    // files the test put there.
    put(b.root() + "/.vboard", "");
    return {"--keep"};
}

// The one-word export `name` of the last boot's /tmp.
int32_t exported(const Board& b, const char* name) {
    return word_at(vbtest::read_text(b.root() + "/tmp/" + name), 0);
}

// The configuration start is over once its last export is written.
bool wait_configured(const Board& b) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The wait requires a whole 4-byte "/tmp/parking" and polls every 20 ms until the
        // deadline.
        if (vbtest::read_text(b.root() + "/tmp/parking").size() == 4)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Puts `files` (paths under the root) in place, starts the board on them
// and waits until its configuration start is over.
using Files = std::vector<std::pair<std::string, std::string>>;
bool start_configured(Board& b, const Files& files, const std::string& scenario = "") {
    for (const auto& [path, bytes] : files)
        put(b.root() + path, bytes);
    // The files are placed before the board starts. The result is false if the start fails or the
    // configuration never finishes.
    return b.start(scenario, kSpeed, keep(b)) == 0 && wait_configured(b);
}

// The numbers of the prompts played so far, in order.
std::vector<int> prompts(Board& b, long long before_ms = -1) {
    std::vector<int> n;
    // A negative before_ms keeps every prompt; otherwise only those logged earlier than it.
    for (const Entry& e : b.entries("prompt"))
        if (before_ms < 0 || e.t() < before_ms)
            n.push_back((int)e.num("n"));
    return n;
}

bool shell_ran(Board& b, const std::string& cmd) {
    // The command must match the whole logged string, including any trailing newline.
    for (const Entry& e : b.entries("shell"))
        if (e.get("cmd") == cmd)
            return true;
    return false;
}

const char kFsckArgv[] = "[\"fsck.vfat\",\"-awv\",\"/dev/mmcblk0p1\"]";

} // namespace

TEST(ConfigBoard, WithoutACardTheNandCopyIsUsedAndNotRewritten) {
    Board b;
    SystemConfig stored = defaults();
    stored.quality = 1;
    stored.timeOff = 2;
    // The stored copy has quality 1, so an export of 1 shows that the NAND copy, not the defaults,
    // was loaded.
    put(b.root() + kNandCfg, record_bytes(stored));
    struct stat before;
    ASSERT_EQ(stat((b.root() + kNandCfg).c_str(), &before), 0);

    ASSERT_TRUE(start_configured(b, {}, "0 sd out\n")) << b.output();
    b.stop();

    EXPECT_EQ(exported(b, "qulity"), 1);
    struct stat after;
    ASSERT_EQ(stat((b.root() + kNandCfg).c_str(), &after), 0);
    // Matching inode and nanosecond modification time show the copy was not rewritten at all, not
    // merely rewritten with the same bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(vbtest::read_text(b.root() + kNandCfg), record_bytes(stored));
    // With no card the card folder stays empty and no prompt is played.
    EXPECT_TRUE(std::filesystem::is_empty(b.root() + "/sd"));
    EXPECT_TRUE(b.entries("prompt").empty());
}

TEST(ConfigBoard, SensitivityPresetThreeGivesTenAndNineAndRewritesTheNandCopy) {
    Board b;
    ASSERT_TRUE(start_configured(b, {{"/sd/setting/setsensitivityvalue.dat", "\x03"}})) << b.output();
    b.stop();

    std::string nand = vbtest::read_text(b.root() + kNandCfg);
    // The rewritten NAND copy is 164 bytes; preset 3 gives 10 at word 56 and 9 at word 60, and
    // word 160 keeps the preset 3.
    ASSERT_EQ(nand.size(), 164u);
    EXPECT_EQ(word_at(nand, 56), 10);
    EXPECT_EQ(word_at(nand, 60), 9);
    EXPECT_EQ(word_at(nand, 160), 3);
    // No ".tmp" copy of the NAND record is left behind after the rewrite.
    EXPECT_FALSE(exists(b.root() + kNandCfg + std::string(".tmp")));
    EXPECT_EQ(exported(b, "sensitivity_drv"), 10);
    EXPECT_EQ(exported(b, "sensitivity_park"), 9);
    EXPECT_FALSE(exists(b.root() + "/sd/setting/setsensitivityvalue.dat"));
    std::string text = vbtest::read_text(b.root() + "/sd/setting/setting.dat");
    EXPECT_NE(text.find("sensitivityvalue1 : 10\nsensitivityvalue2 : 9\n"), std::string::npos) << text;
    EXPECT_EQ(vbtest::read_text(b.root() + "/sd/setting/setup.cfg").size(), 356u);
    // The card has content and no marker: it is checked, by argument vector.
    std::vector<Entry> execs = b.entries("exec");
    // Exactly one program is executed, the card check, with this exact argument vector.
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].get("argv"), kFsckArgv);
}

TEST(ConfigBoard, OverrideRulesAsTheNextStartSeesThem) {
    Board b;
    SystemConfig stored = defaults();
    stored.speakerVolume = 2;
    stored.mute = 1;
    stored.deviceType = 25;
    put(b.root() + kNandCfg, record_bytes(stored));
    // The stored copy's speaker 2, muted, and device 25 are the values the overrides are judged
    // against.
    const std::pair<const char*, const char*> files[] = {
        {"setsensitivityvalue1.dat", "\x04"}, {"setsensitivityvalue.dat", "\x01"}, // the preset wins
        {"setspeakervalue.dat", "\x09"},                                         // volume 4, unmuted
        {"setbatteryvalue1.dat", "\x73"},                                        // 115: refused
        {"setdevicetype.dat", "\x32"},                                           // 50: refused
        {"setgpslog.dat", ""},                                                   // marker
    };
    for (auto [name, value] : files)
        put(b.root() + "/sd/setting/" + name, value);
    put(b.root() + "/sd/update/data.tgz", "not applied without boot.scr");

    ASSERT_TRUE(start_configured(b, {})) << b.output();
    // The marker's GPS logger may start after the configuration's last export, so the test waits
    // for its command before stopping.
    ASSERT_TRUE(b.wait_for("shell", {{"cmd", "/opt/nvcx/gpslog &"}}, kWaitMs)) << b.output();
    b.stop();

    std::string nand = vbtest::read_text(b.root() + kNandCfg);
    // Preset 1 beats the separate value 4, giving 6 and 5. The volume becomes 4 and unmuted, the
    // refused battery value leaves 121, and the refused device type leaves 25.
    EXPECT_EQ(word_at(nand, 56), 6);
    EXPECT_EQ(word_at(nand, 60), 5);
    EXPECT_EQ(word_at(nand, 44), 4);
    EXPECT_EQ(word_at(nand, 52), 0);
    EXPECT_EQ(word_at(nand, 88), 121);
    EXPECT_EQ(word_at(nand, 8), 25);
    EXPECT_EQ(exported(b, "device"), 25); // the voice set follows the unchanged field
    for (auto [name, value] : files)
        EXPECT_EQ(exists(b.root() + "/sd/setting/" + name), std::string(name) == "setgpslog.dat") << name;
    EXPECT_EQ(vbtest::read_text(b.root() + "/sd/update/data.tgz"), "not applied without boot.scr");
    // The update archive is left as it was and not unpacked, because no boot script is present.
    EXPECT_FALSE(shell_ran(b, "tar zxf  /mnt/mmc/update/data.tgz"));
    EXPECT_NE(vbtest::read_text(b.root() + "/sd/update/version.txt").find("QV730 v1.46 "), std::string::npos);
    EXPECT_FALSE(shell_ran(b, "/opt/nvcx/gpsfeed &"));
}

TEST(ConfigBoard, DebugAndGpsLogMarkersTogetherEnableOnlyTheQualityCheck) {
    Board b;
    ASSERT_TRUE(start_configured(b, {{"/sd/setting/setdebug.dat", ""}, {"/sd/setting/setgpslog.dat", ""}}))
        << b.output();
    // The quality-check pattern alternates the lamps: lamp 2's channels lit.
    const std::string c2 = std::to_string(LAMP_PAIR_C.lamp2);
    ASSERT_TRUE(b.wait_for("gpio", {{"line", c2}, {"value", "1"}}, kWaitMs)) << b.output();
    // The second wait looks for lamp 2 turning off, after the on found above.
    ASSERT_TRUE(b.wait_for("gpio", {{"line", c2}, {"value", "0"}}, kWaitMs, nullptr, b.entries().size()));
    b.stop();
    EXPECT_FALSE(shell_ran(b, "/opt/nvcx/gpslog &"));
    EXPECT_FALSE(shell_ran(b, "/opt/nvcx/gpsfeed &"));
    EXPECT_TRUE(exists(b.root() + "/sd/setting/setdebug.dat"));
    EXPECT_TRUE(exists(b.root() + "/sd/setting/setgpslog.dat"));
}

TEST(ConfigBoard, ChangedPartitionReformatsTheCardInTheSameStart) {
    Board b;
    ASSERT_TRUE(start_configured(b, {{"/sd/setting/setpartitionvalue.dat", "\x02"}, {"/sd/rec/old.avi", "recording"}}))
        << b.output();
    b.stop();

    std::vector<Entry> shells = b.entries("shell");
    // Indices are stored plus one so that zero means not found; each holds the command's last
    // occurrence.
    size_t umount = 0, mkdosfs = 0;
    for (size_t i = 0; i < shells.size(); i++) {
        if (shells[i].get("cmd") == "umount -f /mnt/mmc")
            umount = i + 1;
        if (shells[i].get("cmd") == "mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n")
            mkdosfs = i + 1;
    }
    ASSERT_GT(umount, 0u);
    // The format must come after the unmount.
    EXPECT_GT(mkdosfs, umount);
    std::vector<int> p = prompts(b);
    ASSERT_GE(p.size(), 2u);
    // The first two prompts are 42 and then 7.
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(p[1], 7);
    // The old recording is gone, while the folders, the clean shutdown marker and "version.txt"
    // are all present again.
    EXPECT_FALSE(exists(b.root() + "/sd/rec/old.avi"));
    EXPECT_TRUE(exists(b.root() + "/sd/rec"));
    EXPECT_TRUE(exists(b.root() + "/sd/sdchk"));
    EXPECT_TRUE(exists(b.root() + "/sd/update/version.txt"));
    std::string text = vbtest::read_text(b.root() + "/sd/setting/setting.dat");
    EXPECT_NE(text.find("partitionvalue : 2\n"), std::string::npos) << text;
    // The new partition value 2 reaches the NAND copy at word 144, the card text and the "memtype"
    // export.
    EXPECT_EQ(word_at(vbtest::read_text(b.root() + kNandCfg), 144), 2);
    EXPECT_EQ(exported(b, "memtype"), 2);
}

TEST(ConfigBoard, TemperatureMarkerWinsOverTheCleanShutdownMarker) {
    Board b;
    ASSERT_TRUE(start_configured(b, {{"/sd/setting/temp", ""}, {"/sd/sdchk", ""}})) << b.output();
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "3"}}, kWaitMs)) << b.output(); // start after a heat switch-off
    b.stop();
    std::vector<Entry> execs = b.entries("exec");
    // Although "sdchk" is present, the temperature marker causes the card check. The marker is
    // then deleted, and "sdchk" is still present afterwards.
    ASSERT_EQ(execs.size(), 1u);
    EXPECT_EQ(execs[0].get("argv"), kFsckArgv);
    EXPECT_FALSE(exists(b.root() + "/sd/setting/temp"));
    EXPECT_TRUE(exists(b.root() + "/sd/sdchk"));
}

TEST(ConfigBoard, FreshCardIsNotChecked) {
    Board b;
    ASSERT_TRUE(start_configured(b, {})) << b.output();
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "23"}}, kWaitMs)) << b.output(); // no marker, ignition on
    b.stop();
    // A card with nothing on it is not checked, and its folders are created.
    EXPECT_TRUE(b.entries("exec").empty());
    for (const char* d : {"rec", "event", "motion", "manual", "setting", "update"})
        EXPECT_TRUE(exists(b.root() + "/sd/" + d)) << d;
}

TEST(ConfigBoard, ReadOnlyCardPlaysPrompt43AndRestarts) {
    Board b;
    // This start is made without "--keep".
    ASSERT_EQ(b.start("0 sd readonly\n", kSpeed), 0);
    ASSERT_TRUE(b.wait_for("power", {{"event", "reboot"}}, kWaitMs)) << b.output();
    b.stop();
    std::vector<int> p = prompts(b);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], 43);
    // The reboot comes before the configuration writes its last export.
    EXPECT_FALSE(exists(b.root() + "/tmp/parking")); // the start never got that far
}

TEST(ConfigBoard, UpgradeWithBootScriptAlonePlaysItsPromptsAndHalts) {
    Board b;
    put(b.root() + "/sd/update/boot.scr", "script");
    put(b.root() + "/sd/update/uImage", "kernel");
    ASSERT_EQ(b.start("", kSpeed, keep(b)), 0);
    // The halt's SIGTERM has the controller ask the MICOM for a reset.
    Entry reset;
    ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &reset)) << b.output();
    b.stop();
    // Only prompts logged before the reset are counted, so those of the restart are left out.
    EXPECT_EQ(prompts(b, reset.t()), (std::vector<int>{20, 33, 17}));
    EXPECT_TRUE(shell_ran(b, "halt"));
    EXPECT_TRUE(exists(b.root() + "/sd/sdchk"));
    EXPECT_FALSE(exists(b.root() + "/sd/update/boot.scr"));
    EXPECT_FALSE(exists(b.root() + "/sd/update/uImage"));
    // Every shell command is checked so that no flash partition was erased.
    for (const Entry& e : b.entries("shell")) // no flash partition touched
        EXPECT_EQ(e.get("cmd").find("flash_eraseall"), std::string::npos) << e.line;
}

TEST(ConfigBoard, MicomImageIsDeletedUnappliedBelowVersion100) {
    Board b;
    // The MICOM's 64 KiB flash is all 0xFF except 99 at 0xFFDE, under the version 100 that the
    // test name gives.
    std::string flash(0x10000, '\xff');
    flash[0xFFDE] = 99;
    put(b.root() + "/micom/flash.bin", flash);
    put(b.root() + "/sd/update/boot.scr", "script");
    put(b.root() + "/sd/update/mcu.hex", ":02FFDE006400BD\n:00000001FF\n");
    ASSERT_EQ(b.start("", kSpeed, keep(b)), 0);
    Entry reset;
    ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &reset)) << b.output();
    b.stop();
    EXPECT_FALSE(exists(b.root() + "/sd/update/mcu.hex"));
    // No I2C traffic is logged, so nothing was sent to the MICOM.
    EXPECT_TRUE(b.entries("i2c").empty());
    EXPECT_EQ(prompts(b, reset.t()), (std::vector<int>{20, 33, 17}));
    // The sound image made the upgrade ask for the version (the restart
    // asks again).
    Entry upgrade;
    ASSERT_TRUE(b.wait_for("prompt", {{"n", "20"}}, 0, &upgrade));
    size_t after = 0;
    for (const Entry& e : b.entries("micom"))
        after += e.get("req") == "15" && e.t() > upgrade.t() && e.t() < reset.t();
    EXPECT_EQ(after, 1u);
}

// A damaged MICOM image (a data byte changed after its checksum was made,
// or the file cut short before its end record) is refused before the
// MICOM is asked anything; the rest of the upgrade goes on and the unit
// halts as after an image that does not load.
TEST(ConfigBoard, DamagedMicomImageIsRefusedBeforeAnyMicomRequest) {
    const char* images[] = {
        ":10F80000000102030405060708090A0B0C0D0E0F70\n:02FFDE0093008E\n:00000001FF\n", // checksum
        ":10F80000000102030405060708090A0B0C0D0E0F80\n:02FFDE0093008E\n",                // no end record
    };
    for (const char* image : images) {
        // Each image gets a fresh board, so one image's log cannot satisfy the other's checks.
        SCOPED_TRACE(image);
        Board b;
        put(b.root() + "/sd/update/boot.scr", "script");
        put(b.root() + "/sd/update/mcu.hex", image);
        ASSERT_EQ(b.start("", kSpeed, keep(b)), 0);
        // The halt's SIGTERM has the controller ask the MICOM for a reset.
        Entry reset;
        ASSERT_TRUE(b.wait_for("power", {{"event", "reset"}}, kWaitMs, &reset)) << b.output();
        b.stop();
        EXPECT_FALSE(exists(b.root() + "/sd/update/mcu.hex"));
        Entry upgrade;
        ASSERT_TRUE(b.wait_for("prompt", {{"n", "20"}}, 0, &upgrade));
        for (const Entry& e : b.entries("micom")) {
            EXPECT_NE(e.get("req"), "14") << e.line; // into the boot loader
            EXPECT_FALSE(e.get("req") == "11" && e.get("val") == "4") << e.line; // prepare the upgrade
            EXPECT_FALSE(e.get("req") == "15" && e.t() > upgrade.t() && e.t() < reset.t())
                << e.line; // not even the version
        }
        EXPECT_TRUE(b.entries("i2c").empty());
        EXPECT_EQ(prompts(b, reset.t()), (std::vector<int>{20, 33, 17}));
        // The controller's log records the refusal under "loadheximg:".
        EXPECT_NE(b.log("dvrctl").find("loadheximg:"), std::string::npos);
    }
}

TEST(ConfigBoard, UnmountableFlashIsErasedAndRecreated) {
    Board b;
    ASSERT_TRUE(start_configured(b, {}, "0 flash nand corrupt\n0 flash data corrupt\n")) << b.output();
    b.stop();
    // The first eight shell commands must be, in order: mount the NAND, mount the data partition,
    // erase and remount the NAND, then unmount, erase, format and remount the data partition.
    const std::vector<std::string> expected = {
        "mount -t jffs2 /dev/mtdblock4 /mnt/nand", "mount -t vfat /dev/mtdblock5 /data",
        "flash_eraseall /dev/mtd4",                "mount -t jffs2 /dev/mtdblock4 /mnt/nand",
        "umount  -f /data",                        "flash_eraseall /dev/mtd5",
        "mkdosfs -n UI /dev/mtdblock5\n",          "mount -t vfat /dev/mtdblock5 /data",
    };
    std::vector<Entry> shells = b.entries("shell");
    ASSERT_GE(shells.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(shells[i].get("cmd"), expected[i]) << i;
    std::string mounts = vbtest::read_text(b.root() + "/run/mounts");
    // Both partitions end up mounted read-write.
    EXPECT_NE(mounts.find("/dev/mtdblock4 /mnt/nand jffs2 rw"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("/dev/mtdblock5 /data vfat rw"), std::string::npos) << mounts;
}

TEST(ConfigBoard, FlashThatStaysUnmountableRestartsTheUnit) {
    Board b;
    ASSERT_EQ(b.start("0 flash data bad\n", kSpeed), 0);
    ASSERT_TRUE(b.wait_for("power", {{"event", "reboot"}}, kWaitMs)) << b.output();
    b.stop();
    EXPECT_TRUE(shell_ran(b, "flash_eraseall /dev/mtd5"));
    EXPECT_FALSE(exists(b.root() + "/tmp/parking"));
    // Start-up failed: lamp pair C lit.
    std::vector<Entry> gpio = b.entries("gpio");
    // This returns the last value logged for a line, or an empty string if the line was never set.
    auto last_value = [&](const char* line) {
        std::string v;
        for (const Entry& e : gpio)
            if (e.get("line") == line)
                v = e.get("value");
        return v;
    };
    EXPECT_EQ(last_value("44"), "1");
    EXPECT_EQ(last_value("34"), "1");
    EXPECT_EQ(last_value("45"), "0");
}

TEST(ConfigBoard, FormatRequestFormatsTheCardBeforeAnythingIsRead) {
    Board b;
    const Files files = {
        {"/sd/update/boot.scr", "script"}, {"/sd/setting/temp", ""}, {"/sd/setting/setqualityvalue.dat", "\x01"}};
    ASSERT_TRUE(start_configured(b, files, "0 format on\n")) << b.output();
    b.stop();
    std::vector<int> p = prompts(b);
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(p[1], 7);
    EXPECT_TRUE(shell_ran(b, "mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n"));
    // The card is formatted before anything on it is read: no check runs, the boot script is gone,
    // and the quality export keeps its default of 3.
    EXPECT_TRUE(b.entries("exec").empty()); // no marker was read
    EXPECT_FALSE(exists(b.root() + "/sd/update/boot.scr"));
    EXPECT_TRUE(exists(b.root() + "/sd/sdchk"));
    EXPECT_EQ(exported(b, "qulity"), 3); // the override went with the format
}
