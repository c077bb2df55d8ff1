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

// Runs a command line in the board and waits until it has ended.
void run(Board& b, const std::string& cmd) {
    size_t seen = b.entries().size();
    ASSERT_EQ(b.act("exec " + cmd), 0);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, nullptr, seen)) << cmd;
}

TEST(BoardStorage, MountFormatEraseAndMediaStates) {
    Board b; // the board alone: the controller would mount at start
    ASSERT_EQ(b.start("", 10, {"--interactive", "--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    run(b, "mount -t vfat  /dev/mmcblk0 /mnt/mmc"); // partitioned card: the whole card fails
    run(b, "mount -t vfat  /dev/mmcblk0p1 /mnt/mmc && touch /mnt/mmc/f1");
    run(b, "mount -t vfat  /dev/mmcblk0p1 /mnt/mmc"); // already mounted
    run(b, "umount -f /mnt/mmc");
    run(b, "umount /mnt/mmc"); // not mounted
    run(b, "test -e /board/media/sd/f1 && echo f1-present");
    run(b, "mkdosfs -s 64 -n QV730 /dev/mmcblk0p1");
    b.act("sd readonly");
    run(b, "mount -t vfat /dev/mmcblk0p1 /mnt/mmc; touch /mnt/mmc/f2");
    run(b, "mount -o remount,rw /mnt/mmc");
    b.act("sd out");
    run(b, "mount -t vfat /dev/mmcblk0p1 /mnt/mmc"); // no card
    b.act("flash nand corrupt");
    run(b, "mount -t jffs2 /dev/mtdblock4 /mnt/nand");
    run(b, "flash_eraseall /dev/mtd4");
    run(b, "mount -t jffs2 /dev/mtdblock4 /mnt/nand && touch /mnt/nand/cfg");
    b.act("flash data bad");
    run(b, "mount -t vfat /dev/mtdblock5 /data");
    run(b, "fsck.vfat  -awv /dev/mmcblk0p1");
    ASSERT_EQ(b.stop(), 0) << b.output();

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

namespace {

// `sd file` puts a recording on the card, before power-on as in a running
// board, and never writes through a link the unit made on the card.
TEST(BoardStorage, SdFilePutsRecordingsOnTheCardAndFollowsNoLink) {
    Board b;
    ASSERT_EQ(b.start("0 sd file event/EVT_1.avi\n", 10, {"--interactive", "--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs));
    EXPECT_TRUE(exists(b.root() + "/sd/event/EVT_1.avi"));
    run(b, "mount -t vfat /dev/mmcblk0p1 /mnt/mmc && ln -s " + b.root() + "/outside /mnt/mmc/link");
    b.act("sd file rec/deep/REC_2.avi");
    b.act("sd file link/x.avi");
    for (const char* bad : {"sd file ../x.avi", "sd file /x.avi", "sd file a//b.avi", "sd file event/./c.avi"})
        b.act(bad);
    run(b, "test -f /mnt/mmc/event/EVT_1.avi && test -f /mnt/mmc/rec/deep/REC_2.avi && echo both-seen");
    ASSERT_EQ(b.stop(), 0) << b.output();
    EXPECT_NE(b.log("exec").find("both-seen"), std::string::npos) << b.log("exec");
    EXPECT_FALSE(exists(b.root() + "/outside"));
    EXPECT_FALSE(exists(b.root() + "/x.avi"));
    EXPECT_FALSE(exists(b.root() + "/sd/event/c.avi"));
    // Each refusal is told at the prompt.
    const std::string out = b.output();
    size_t refused = 0;
    for (size_t at = 0, nl; at < out.size(); at = nl + 1) {
        nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        const std::string line = out.substr(at, nl - at);
        refused += line.find("error: ") != std::string::npos && // the live view's `error` line
                   (line.find("usage: sd file") != std::string::npos || line.find("is not a folder") != std::string::npos);
    }
    EXPECT_EQ(refused, 5u) << out;
}

} // namespace
