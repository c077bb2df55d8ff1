// The GPS programs' build of the drivers: no diagnostics, process
// numbers 1..16, and SysSdFormat waits for its reply like any Set.
#include <string>

#include "msg/msg_util.h"
#include "msg/sem_util.h"
#include "sys_peer.h"

namespace {

TEST(SysDrvQuiet, NumbersUpTo16AndNoTexts)
{
    int key = PrivateKey(7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SysDrvInit(17), -1);
    EXPECT_EQ(SysDrvInit(0), -1);
    EXPECT_EQ(SysDrvInitKey(16, key), 0);
    EXPECT_EQ(SemWait(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gSysProcId, 16);
    SysDrvExit();
    RemoveQueueKey(key);
    RemoveSegmentKey(key);
}

TEST_F(SysDrvTest, SdFormatWaitsForTheReply)
{
    Serve([](SysMessage& m) {
        m.length = 1;
        return true;
    });
    EXPECT_EQ(SysSdFormat("fmt", 3), 1);
    EXPECT_EQ(QueueDepth(qid), 0);
}

} // namespace
