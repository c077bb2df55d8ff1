// The storage shims and the card and flash actions, end to end in one
// board: what mounting, formatting and erasing do to the root's folders,
// the mount table and the card-detect line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;
using vbtest::Entry;

constexpr int kWaitMs = 30000;

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(BoardStorage, MountFormatEraseAndMediaStates) {
    const char* scenario =
        "1s exec mount -t vfat  /dev/mmcblk0 /mnt/mmc\n"              // partitioned card: the whole card fails
        "2s exec mount -t vfat  /dev/mmcblk0p1 /mnt/mmc && touch /mnt/mmc/f1\n"
        "3s exec mount -t vfat  /dev/mmcblk0p1 /mnt/mmc\n"            // already mounted
        "4s exec umount -f /mnt/mmc\n"
        "5s exec umount /mnt/mmc\n"                                   // not mounted
        "5500ms exec test -e /board/media/sd/f1 && echo f1-present\n"
        "6s exec mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n"
        "9s sd readonly\n"
        "10s exec mount -t vfat /dev/mmcblk0p1 /mnt/mmc; touch /mnt/mmc/f2\n"
        "11s exec mount -o remount,rw /mnt/mmc\n"
        "12s sd out\n"
        "13s exec mount -t vfat /dev/mmcblk0p1 /mnt/mmc\n"            // no card
        "14s flash nand corrupt\n"
        "15s exec mount -t jffs2 /dev/mtdblock4 /mnt/nand\n"
        "16s exec flash_eraseall /dev/mtd4\n"
        "17s exec mount -t jffs2 /dev/mtdblock4 /mnt/nand && touch /mnt/nand/cfg\n"
        "18s flash data bad\n"
        "19s exec mount -t vfat /dev/mtdblock5 /data\n"
        "20s exec fsck.vfat  -awv /dev/mmcblk0p1\n"
        "21s end\n";
    Board b; // the board alone: the controller would mount at start
    ASSERT_EQ(b.start(scenario, 10, {"--no-controller"}), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"mount", "32"}, {"mount", "0"},  {"mount", "32"},         {"umount", "0"}, {"umount", "32"},
        {"mkdosfs", "0"}, {"mount", "0"}, {"mount", "32"},         {"mount", "32"}, {"mount", "32"},
        {"flash_eraseall", "0"}, {"mount", "0"}, {"mount", "32"}, {"fsck.vfat", "6"},
    };
    std::vector<Entry> tools = b.entries("tool");
    ASSERT_EQ(tools.size(), expected.size()) << b.log("exec");
    for (size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].get("name"), expected[i].first) << i << ": " << tools[i].line;
        EXPECT_EQ(tools[i].get("code"), expected[i].second) << i << ": " << tools[i].line;
    }
    EXPECT_EQ(tools[0].get("argv"), "[\"mount\",\"-t\",\"vfat\",\"/dev/mmcblk0\",\"/mnt/mmc\"]");

    std::string log = b.log("exec");
    EXPECT_NE(log.find("f1-present"), std::string::npos) << log;
    EXPECT_FALSE(exists(b.root() + "/sd/f1"));             // formatted away
    EXPECT_FALSE(exists(b.root() + "/sd/f2"));             // write-protected card
    EXPECT_NE(log.find("Read-only file system"), std::string::npos) << log;
    EXPECT_TRUE(exists(b.root() + "/nand/cfg"));           // erased, then mounted
    EXPECT_EQ(vbtest::read_text(b.root() + "/run/gio/gio11"), "1"); // card out: high
    std::string mounts = vbtest::read_text(b.root() + "/run/mounts");
    EXPECT_NE(mounts.find("/dev/mtdblock4 /mnt/nand jffs2 rw"), std::string::npos) << mounts;
    EXPECT_NE(mounts.find("/dev/mmcblk0p1 /mnt/mmc vfat ro"), std::string::npos) << mounts;
    EXPECT_EQ(mounts.find("/data"), std::string::npos) << mounts;
}

TEST(BoardStorage, InputActionsDriveTheLines) {
    Board b;
    ASSERT_EQ(b.start("0 dc off\n0 acc off\n0 menu on\n0 format on\n0 sd out\n1s end\n", 10), 0);
    ASSERT_EQ(b.wait_exit(kWaitMs), 0) << b.output();
    const std::pair<int, const char*> levels[] = {{4, "0"}, {6, "1"}, {102, "1"}, {103, "1"}, {11, "1"}};
    for (const auto& l : levels)
        EXPECT_EQ(vbtest::read_text(b.root() + "/run/gio/gio" + std::to_string(l.first)), l.second) << l.first;
}

} // namespace
