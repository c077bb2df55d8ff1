// Mount probe and folder count of the storage preparation.
#include <gtest/gtest.h>

#include "app/storage.h"
#include "cfg_fixture.h"
#include "tests/common/command_recorder.h"

namespace {

// Adds a helper that writes the mount table at the platform's path inside the fixture's tree, so
// each case sets exactly the table the probe reads.
class StorageTest : public CfgTest {
  protected:
    void table(const std::string& text) {
        std::string p = plat_mounts_path();
        // Creates the table's parent folders first, so writing the table does not depend on them
        // already being there.
        std::filesystem::create_directories(std::filesystem::path(path(p)).parent_path());
        put(p, text);
    }
};

} // namespace

TEST_F(StorageTest, MountProbeReadsTheFirstEntryWithAnExistingDevice) {
    // Both devices exist as plain files, so a table line is passed over only when its device is
    // missing, as with "/dev/mmcblk0" in the fifth case.
    put("/dev/mmcblk0p1", "");
    put("/dev/mtdblock4", "");
    struct Case {
        const char* what;
        std::string table;
        const char* mountPoint;
        // The probe gives 1 for a writable mount, 0 for a read-only one and -1 when no entry with
        // an existing device matches; the 300 commas keep the second entry on the first line,
        // whose mount point is /mnt/other.
        int expected;
    } cases[] = {
        {"writable", "/dev/mmcblk0p1 /mnt/mmc vfat rw,relatime 0 0\n", "/mnt/mmc", 1},
        {"read-only", "/dev/mmcblk0p1 /mnt/mmc vfat ro,relatime 0 0\n", "/mnt/mmc", 0},
        {"null means the card", "/dev/mmcblk0p1 /mnt/mmc vfat rw 0 0\n", nullptr, 1},
        {"other mount point", "/dev/mtdblock4 /mnt/nand jffs2 rw 0 0\n", "/mnt/mmc", -1},
        {"missing device is passed over",
         "/dev/mmcblk0 /mnt/mmc vfat rw 0 0\n/dev/mmcblk0p1 /mnt/mmc vfat ro 0 0\n", "/mnt/mmc", 0},
        {"first match decides",
         "/dev/mmcblk0p1 /mnt/mmc vfat ro 0 0\n/dev/mmcblk0p1 /mnt/mmc vfat rw 0 0\n", "/mnt/mmc", 0},
        {"prefix is no match", "/dev/mmcblk0p1 /mnt/mmc2 vfat rw 0 0\n", "/mnt/mmc", -1},
        {"overlong line is one line",
         "/dev/x /mnt/other vfat rw" + std::string(300, ',') + " /dev/mmcblk0p1 /mnt/mmc vfat rw\n", "/mnt/mmc", -1},
        {"short line", "/dev/mmcblk0p1 /mnt/mmc\n", "/mnt/mmc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the whole table, so no entry carries over from the case before.
        table(c.table);
        EXPECT_EQ(Ismount(c.mountPoint), c.expected);
    }
    // With no table at all, the probe gives -1, as it does for no match.
    std::filesystem::remove(path(plat_mounts_path()));
    EXPECT_EQ(Ismount("/mnt/mmc"), -1);
}

TEST_F(StorageTest, FolderCountIncludesTheDotEntries) {
    // The count includes the "." and ".." entries, so the empty setting folder gives 2 and one
    // file gives 3; a missing folder gives 0 and a null path -1.
    EXPECT_EQ(IsEmptyDisk("/mnt/mmc/setting"), 2);
    put("/mnt/mmc/setting/a", "");
    EXPECT_EQ(IsEmptyDisk("/mnt/mmc/setting"), 3);
    EXPECT_EQ(IsEmptyDisk("/mnt/none"), 0);
    EXPECT_EQ(IsEmptyDisk(nullptr), -1);
}

TEST_F(StorageTest, CheckWithoutAMatchingMountRunsNothing) {
    table("/dev/mtdblock4 /mnt/nand jffs2 rw 0 0\n");
    // A table with no entry for /mnt/mmc makes the check return -1.
    EXPECT_EQ(SD_fsck("/mnt/mmc", 0), -1);
}

// The format procedure's commands, recorded: the card's partition first,
// the whole card when that fails, then the mounts and the clean-shutdown
// marker; nothing more when both fail.
TEST_F(StorageTest, FormatTriesThePartitionThenTheWholeCard) {
    using Texts = std::vector<std::string>;
    // The commands that follow a successful format, in order; they are appended to a case's
    // expected list only when its result is 0.
    const Texts mounts = {"mount -t vfat  /dev/mmcblk0 /mnt/mmc\n", "mount -t vfat  /dev/mmcblk0p1 /mnt/mmc\n",
                          "touch /mnt/mmc/sdchk"};
    struct Case {
        const char* what;
        int partition, whole; // results of the two mkdosfs runs
        int result;
        Texts commands;
    } cases[] = {
        {"partition formatted", 0, 0, 0, {"mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n"}},
        {"whole card formatted", 256, 0, 0,
         {"mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n", "mkdosfs -s 64 -n QV730 /dev/mmcblk0\n"}},
        {"nothing formatted", 256, 256, -1,
         {"mkdosfs -s 64 -n QV730 /dev/mmcblk0p1\n", "mkdosfs -s 64 -n QV730 /dev/mmcblk0\n"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandRecorder rec;
        // Commands other than mkdosfs succeed; a mkdosfs run gets the partition result when its
        // text names mmcblk0p1 and the whole-card result otherwise, with 256 as the failing result
        // in these cases.
        rec.answer([&](const CommandRecorder::Command& cmd) {
            if (cmd.text.rfind("mkdosfs", 0) != 0) return 0;
            return cmd.text.find("mmcblk0p1") != std::string::npos ? c.partition : c.whole;
        });
        EXPECT_EQ(SD_format(), c.result);
        if (c.result == 0) c.commands.insert(c.commands.end(), mounts.begin(), mounts.end());
        // The recorded shell commands must match in number and order, so an extra mount or a
        // missing retry fails the case.
        EXPECT_EQ(rec.shell(), c.commands);
    }
}
