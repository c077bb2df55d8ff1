// The audio-video driver against a scripted server on a private key.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/msg.h>

#include <memory>
#include <string>

#include "ipc_peer.h"
#include "msg/KavriDrvMsg.h"
#include "platform/cmem.h"

namespace {

// Each test starts with the driver opened as client 6 on its own private key. SetUp checks that
// the start-up text on stderr begins with "KavriDrvInit: 6" followed by a newline.
class KavriDrv : public ::testing::Test {
protected:
    using Answer = std::function<void(AvMessage& m)>;
    void SetUp() override
    {
        testing::internal::CaptureStderr();
        ASSERT_EQ(KavriDrvInitKey(6, key), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("KavriDrvInit: 6\n", 0), 0u);
    }
    void TearDown() override
    {
        // The scripted server is dropped first, so it is gone before the driver exits and the
        // queue key is removed.
        peer.reset();
        testing::internal::CaptureStderr();
        KavriDrvExit();
        testing::internal::GetCapturedStderr();
        RemoveQueueKey(key);
    }
    void Serve(Answer answer)
    {
        // Wraps the test's void answer in one that returns true, so every request the server takes
        // gets a reply.
        peer = ServeAs<AvMessage>(msgq(), [answer](AvMessage& m) {
            answer(m);
            return true;
        });
    }
    AvMessage Request(size_t i) { return RequestAs<AvMessage>(*peer, i); }
    // With flags 0, msgget only opens a queue that already exists, so this yields -1 once the
    // key's queue is gone.
    int msgq()
    {
        // The driver keeps its queue private; the key names it.
        return msgget(static_cast<key_t>(key), 0);
    }
    int key = PrivateKey(6);
    std::unique_ptr<QueuePeer> peer;
};

TEST_F(KavriDrv, PowerOffEventSendsItsByteAndReturnsTheResult)
{
    // The call returns whatever the server puts in result. The request itself was sent with result
    // 0 and an all-zero payload.
    Serve([](AvMessage& m) { m.result = 5; });
    EXPECT_EQ(SetPowerOffEvent(0), 5);
    AvMessage m = Request(0);
    EXPECT_EQ(m.command, 76);
    EXPECT_EQ(m.sender, 6);
    EXPECT_EQ(m.result, 0);
    uint8_t zeros[AV_PAYLOAD_SIZE] = {};
    EXPECT_EQ(memcmp(m.payload, zeros, sizeof zeros), 0);

    // The one-byte argument lands in payload byte 0, and the remaining AV_PAYLOAD_SIZE - 1 bytes
    // stay zero.
    EXPECT_EQ(SetDayNight(0x7F), 5);
    EXPECT_EQ(Request(1).payload[0], 0x7F);
    EXPECT_EQ(memcmp(Request(1).payload + 1, zeros, AV_PAYLOAD_SIZE - 1), 0);
}

TEST_F(KavriDrv, SystemInfoWordsBlocksAndTexts)
{
    Serve([](AvMessage& m) { m.result = 0; });
    AvSystemInfo info = {1, {0, 0, 0}};
    EXPECT_EQ(SetSystemInfoMsg(&info), 0);
    const uint8_t expect[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Request(0).command, 71);
    EXPECT_EQ(memcmp(Request(0).payload, expect, 8), 0);

    EXPECT_EQ(SetEncBitrate(1, 4000000), 0);
    int32_t w;
    memcpy(&w, Request(1).payload, 4);
    EXPECT_EQ(w, 4000000);
    EXPECT_EQ(SetVNFStatus(3), 0);
    memcpy(&w, Request(2).payload, 4);
    EXPECT_EQ(w, 3);

    // An 80-character text is cut to AV_TEXT_MAX. The length word then holds AV_TEXT_MAX, not 80,
    // and the text after it matches the first 60 characters.
    std::string longText(80, 'x');
    EXPECT_EQ(SetAvOsdText(longText.c_str(), 80), 0);
    AvMessage t = Request(3);
    memcpy(&w, t.payload, 4);
    EXPECT_EQ(w, AV_TEXT_MAX);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.payload + 4), AV_TEXT_MAX), longText.substr(0, 60));
}

TEST_F(KavriDrv, FrameCommandsPlaceSerialAndFormat)
{
    // The server edits the frame record in place at AV_FRAME_AT: it sets the offset word to 4096
    // and word 2 to 77. It refuses format 9 with result 3.
    Serve([](AvMessage& m) {
        int32_t rec[FRAME_WORDS];
        memcpy(rec, reinterpret_cast<uint8_t*>(&m) + AV_FRAME_AT, sizeof rec);
        rec[FRAME_OFFSET] = 4096;
        rec[2] = 77;
        memcpy(reinterpret_cast<uint8_t*>(&m) + AV_FRAME_AT, rec, sizeof rec);
        m.result = rec[FRAME_FORMAT] == 9 ? 3 : 0; // format 9 is refused
    });
    FrameInfo f{};
    EXPECT_EQ(GetCurrentFrame(2, &f), 0);
    EXPECT_EQ(f.word[FRAME_OFFSET], 4096);
    EXPECT_EQ(f.word[FRAME_FORMAT], 2);
    // On a refused request, the caller's record comes back with serial -1.
    EXPECT_EQ(GetCurrentFrame(9, &f), 3);
    EXPECT_EQ(f.word[FRAME_SERIAL], -1);

    FrameInfo lock{};
    lock.word[FRAME_SERIAL] = 41;
    lock.word[FRAME_FORMAT] = 1;
    EXPECT_EQ(LockFrame(&lock), 0);
    AvMessage sent = Request(2);
    int32_t serial;
    // The serial the caller set travels in the message at byte 28.
    memcpy(&serial, reinterpret_cast<uint8_t*>(&sent) + 28, 4);
    EXPECT_EQ(serial, 41);
    // GetVolInfo returns the value the server wrote into word 2.
    EXPECT_EQ(GetVolInfo(&f, 1), 77);
    // A server result of 3 for format 9 surfaces here as -2, not 3.
    EXPECT_EQ(LockMpeg4IFrame(9, &f), -2);
    EXPECT_EQ(LockMpeg4IFrame(1, &f), 0);
}

// No server runs here. These calls return 0 without waiting, and their messages stay queued as
// type 1 with a 76-byte body, in the order they were sent.
TEST_F(KavriDrv, OneWayCommandsDoNotWait)
{
    FrameInfo f{};
    f.word[FRAME_SERIAL] = 5;
    EXPECT_EQ(UnlockFrame(&f), 0);
    EXPECT_EQ(SendQuitCmd(), 0);
    RawMsg raw;
    ASSERT_TRUE(TakeRaw(msgq(), 1, &raw));
    ASSERT_EQ(raw.body.size(), 76u);
    int32_t w[3];
    memcpy(w, raw.body.data(), 12);
    EXPECT_EQ(w[0], 7); // command
    EXPECT_EQ(w[1], 0); // sender
    ASSERT_TRUE(TakeRaw(msgq(), 1, &raw));
    memcpy(w, raw.body.data(), 12);
    EXPECT_EQ(w[0], 2);
}

// The driver was already opened in SetUp. Opening it again must not set up the contiguous memory a
// second time. Number 21 is refused with -1, yet its attempt is still printed, and the process
// number reads back as 1.
TEST_F(KavriDrv, InitRangeAndCmemOncePerProcess)
{
    EXPECT_EQ(KavriDrv_CmemReady(), 1);
    int users = CMEM_users();
    testing::internal::CaptureStderr();
    EXPECT_EQ(KavriDrvInitKey(6, key), 0);
    EXPECT_EQ(CMEM_users(), users); // not initialised again
    EXPECT_EQ(KavriDrvInit(21), -1);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("KavriDrvInit: 6\n", 0), 0u);
    EXPECT_NE(text.find("KavriDrvInit: 21\n"), std::string::npos);
    EXPECT_EQ(KavriDrv_GetProcId(), 1);

    // 16 is refused and leaves 1 in place. Setting 6 restores it before the exit below.
    KavriDrv_SetProcId(16);
    EXPECT_EQ(KavriDrv_GetProcId(), 1);
    KavriDrv_SetProcId(6);

    testing::internal::CaptureStderr();
    EXPECT_EQ(KavriDrvExit(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KavriDrvExit: 6\n");
    EXPECT_EQ(KavriDrv_CmemReady(), 0);
    // Exit releases the driver's contiguous-memory use, and any later command fails with -1
    // without sending.
    EXPECT_EQ(CMEM_users(), users - 1);
    EXPECT_EQ(SetPowerOffEvent(0), -1); // no lock: nothing sent
}

} // namespace
