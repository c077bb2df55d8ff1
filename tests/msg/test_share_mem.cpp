// Shared-memory primitives: open-or-create and bounded copies.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

#include "ipc_peer.h"
#include "msg/share_mem.h"

namespace {

// Two private keys, one for the driver segment and one for a user segment, both removed after each
// test.
class ShareMem : public ::testing::Test {
protected:
    void TearDown() override
    {
        RemoveSegmentKey(key);
        RemoveSegmentKey(user_key);
    }
    int key = PrivateKey(2);
    int user_key = PrivateKey(3);
};

// Init records the id it returns, and the segment has SHM_DRV_SIZE bytes. Opening the same key
// through pShareMemInit yields the same id.
TEST_F(ShareMem, DriverSegmentHasItsSizeAndIsRemembered)
{
    int id = ShareMemInit(key);
    ASSERT_GE(id, 0);
    EXPECT_EQ(ShareMemId(), id);
    EXPECT_EQ(ShareMemSize(id), SHM_DRV_SIZE);
    EXPECT_EQ(pShareMemInit(key), id);

    const char text[] = "region";
    ShareMemWrite(49152, text, sizeof text);
    char back[sizeof text] = {};
    ShareMemRead(49152, back, sizeof back);
    EXPECT_STREQ(back, text);
}

// A 4096-byte segment already on the key is opened as it is, not recreated. 4090 + 16 = 4106 runs
// past its end and is refused, while 4080 + 16 = 4096 fits exactly.
TEST_F(ShareMem, SmallerExistingSegmentIsStillOpened)
{
    int small = shmget(static_cast<key_t>(key), 4096, IPC_CREAT | 0660);
    ASSERT_GE(small, 0);
    EXPECT_EQ(ShareMemInit(key), small);
    EXPECT_EQ(ShareMemSize(small), 4096);
    // Its real size bounds every copy, not the size we asked for.
    char buf[16] = {};
    EXPECT_EQ(ShareMemWriteChecked(4090, buf, 16), -1);
    EXPECT_EQ(ShareMemWriteChecked(4080, buf, 16), 0);
}

struct Range {
    int offset;
    int length;
    int expect;
};

TEST_F(ShareMem, CopiesOutsideTheSegmentCopyNothing)
{
    ASSERT_GE(ShareMemInit(key), 0);
    // Copies may end exactly at SHM_DRV_SIZE. SHM_DRV_SIZE - 8 with 9 bytes goes one byte past.
    // Negative offsets or lengths are refused, and a zero-length copy at the end is accepted.
    const Range cases[] = {
        {0, SHM_DRV_SIZE, 0},
        {SHM_DRV_SIZE - 8, 8, 0},
        {SHM_DRV_SIZE - 8, 9, -1},
        {SHM_DRV_SIZE, 1, -1},
        {-1, 4, -1},
        {0, -4, -1},
        {0x7fffffff, 0x7fffffff, -1}, // no overflow in the check
        {SHM_DRV_SIZE, 0, 0},
    };
    // The buffer is longer than the segment, so the full-size case never reads or writes past the
    // buffer.
    std::vector<uint8_t> buf(SHM_DRV_SIZE + 16, 0xAB);
    for (const Range& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(ShareMemReadChecked(c.offset, buf.data(), c.length), c.expect);
        EXPECT_EQ(ShareMemWriteChecked(c.offset, buf.data(), c.length), c.expect);
    }
}

// A user segment has SHM_USER_SIZE bytes and is addressed by id and offset.
TEST_F(ShareMem, UserSegmentsAndNegativeIds)
{
    int id = ShareMemInitUser(user_key);
    ASSERT_GE(id, 0);
    EXPECT_EQ(ShareMemSize(id), SHM_USER_SIZE);
    int16_t zero = 0, flag = 1, got = -1;
    ShareMemWriteUser(id, 14, &flag, 2);
    ShareMemReadUser(id, 14, &got, 2);
    EXPECT_EQ(got, 1);
    ShareMemWriteUser(id, 0, &zero, 2);

    // A negative id and a range past 1024 copy nothing.
    got = 77;
    // These calls report nothing. The test only sees that got keeps 77: offset 1023 plus 2 bytes
    // ends at 1025, past 1024.
    ShareMemReadUser(-1, 0, &got, 2);
    ShareMemWriteUser(-1, 0, &flag, 2);
    ShareMemReadUser(id, 1023, &got, 2);
    EXPECT_EQ(got, 77);
}

TEST_F(ShareMem, FailedAttachIsNotDereferenced)
{
    // An identifier that names no segment: the attach fails, nothing is
    // copied and nothing crashes.
    int id = shmget(static_cast<key_t>(key), 64, IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    // Removing the segment while nothing is attached deletes it at once, so the id no longer names
    // a segment.
    shmctl(id, IPC_RMID, nullptr);
    char buf[8] = "intact";
    EXPECT_EQ(ShareMemCopyOut(id, 0, buf, 8), -1);
    ShareMemReadUser(id, 0, buf, 8);
    EXPECT_STREQ(buf, "intact");
}

} // namespace
