// Message-queue primitives against private queues.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ipc_peer.h"
#include "msg/msg_util.h"

namespace {

// Tests create their own queue on a private key; TearDown only removes it.
class MsgUtil : public ::testing::Test {
protected:
    void TearDown() override { RemoveQueueKey(key); }
    int key = PrivateKey(1);
};

// The first call creates the queue and prints two lines. A second call on the same key joins the
// same id and prints only the "queue id" line.
TEST_F(MsgUtil, InitCreatesThenJoins)
{
    testing::internal::CaptureStderr();
    int q = Msg_Init(key);
    std::string first = testing::internal::GetCapturedStderr();
    ASSERT_GE(q, 0);
    EXPECT_EQ(first, "Creat queue id:" + std::to_string(q) + "\nqueue id:" + std::to_string(q) + "\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(Msg_Init(key), q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "queue id:" + std::to_string(q) + "\n");
}

// The size passed counts the leading type word. 24 bytes go out as type 9 with a 20-byte body
// holding buf[1..5].
TEST_F(MsgUtil, SendHandsSizeMinusFourBytes)
{
    testing::internal::CaptureStderr();
    int q = Msg_Init(key);
    testing::internal::GetCapturedStderr();
    int32_t buf[6] = {9, 1, 2, 3, 4, 5};
    ASSERT_EQ(Msg_Send(q, buf, 24), 0);
    RawMsg raw;
    ASSERT_TRUE(TakeRaw(q, 0, &raw));
    EXPECT_EQ(raw.type, 9);
    ASSERT_EQ(raw.body.size(), 20u);
    EXPECT_EQ(memcmp(raw.body.data(), buf + 1, 20), 0);
}

// A type-7 message is queued ahead of a 40-byte type-6 one.
TEST_F(MsgUtil, ReceiveTakesOnlyItsTypeAndCutsToTheBuffer)
{
    testing::internal::CaptureStderr();
    int q = Msg_Init(key);
    testing::internal::GetCapturedStderr();
    uint8_t other[12] = {1}, mine[40];
    for (int i = 0; i < 40; i++)
        mine[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(SendRaw(q, 7, other, sizeof other), 0);
    ASSERT_EQ(SendRaw(q, 6, mine, sizeof mine), 0); // longer than the buffer

    int32_t buf[6] = {0};
    // Only type 6 is taken. Its body is cut to 24 - 4 = 20 bytes, the type lands in buf[0], and
    // the body length 20 is returned.
    EXPECT_EQ(Msg_Rsv(q, 6, buf, 24), 20);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(memcmp(buf + 1, mine, 20), 0);
    EXPECT_EQ(QueueDepth(q), 1); // the type-7 message stays
}

TEST_F(MsgUtil, BadSizesAndQueuesFail)
{
    int32_t buf[2] = {1, 0};
    EXPECT_EQ(Msg_Send(-1, buf, 8), -1);
    // Size 3 is smaller than the type word. MSG_MAX_BODY + 5 leaves MSG_MAX_BODY + 1 body bytes,
    // one over the limit.
    EXPECT_EQ(Msg_Send(0, buf, 3), -1);
    EXPECT_EQ(Msg_Send(0, buf, MSG_MAX_BODY + 5), -1);
    EXPECT_EQ(Msg_Rsv(-1, 1, buf, 8), -1);
    EXPECT_EQ(Msg_Send_Rsv(-1, 1, buf, 8), -1);
}

// Kill prints the queue id and removes the queue, so its depth can no longer be read (-1).
TEST_F(MsgUtil, KillRemovesTheQueue)
{
    testing::internal::CaptureStderr();
    int q = Msg_Init(key);
    EXPECT_EQ(Msg_Kill(q), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Kill queue id:" + std::to_string(q) + "\n"), std::string::npos);
    EXPECT_EQ(QueueDepth(q), -1);
}

} // namespace
