// The system-server stand-in's answers, driven through the real driver
// (as the GPS programs link it) on a private key.
#include <string.h>

#include <atomic>
#include <thread>

#include "board/standins/sysserver.h"
#include "msg/msg_util.h"
#include "sys_peer.h"

namespace {

// Board time in milliseconds that the server thread reads through fake_now; tests move it forward
// to cross SYSSERVER_AV_DELAY_MS. It is atomic because the test thread writes it while the server
// thread reads it.
std::atomic<int64_t> g_now{0};
// Answer of fake_event; KeepsGpsConfigurationAndRecordingMode turns it on to change what a Get of
// the recording mode returns.
std::atomic<bool> g_event{false};
// The latest nonzero marker the server left in its state, copied out by after so the test thread
// can read it once a driver call has returned.
std::atomic<int> g_marker{0};

int64_t fake_now()
{
    return g_now.load();
}
bool fake_event()
{
    return g_event.load();
}
// Hook given to SysServerServe: it copies a nonzero marker into g_marker, then clears it. A later
// request that sets no marker therefore leaves g_marker at the last value set, so after AvStop
// then AvStart it reads 1 then 2.
void after(SysServerState& s, const SysMessage&, const SysRequestSeen&)
{
    if (s.marker != 0)
        g_marker = s.marker;
    s.marker = 0;
}

class SysServer : public SysDrvTest {
protected:
    // The globals are reset before the thread starts, so the server never sees a previous test's
    // time or event.
    void SetUp() override
    {
        SysDrvTest::SetUp();
        g_now = 0;
        g_event = false;
        g_marker = 0;
        // The server runs on the fixture's own qid, shm and state, with the fake clock, event
        // source and hook in place of real ones.
        server = std::thread([this] { SysServerServe(qid, shm, state, fake_now, fake_event, after); });
    }
    // The server loop ends only on the quit command. It is joined before SysDrvTest::TearDown, so
    // the thread is finished with qid and shm first.
    void TearDown() override
    {
        if (server.joinable()) {
            SendSysQuitCmd();
            server.join();
        }
        SysDrvTest::TearDown();
    }
    // Shared with the server thread. Tests read fields such as recording and recStarts right after
    // a driver call returns, once its answer has arrived.
    SysServerState state;
    std::thread server;
};

TEST_F(SysServer, AnswersEveryCommandInItsShape)
{
    // Zeroed and large enough for every call below. Bounded Gets ask for 32 bytes, Sets send 8.
    uint8_t buf[200] = {};
    // The Gets first, while every value has its default size; then the rest.
#define CALL_GET_EXACT(num, name) EXPECT_EQ(name(buf, SysServerDefaultSize(num)), 0) << #name;
// A region Get is checked the same way as an exact Get, at the command's default size.
#define CALL_GET_EXACT_REGION(num, name) CALL_GET_EXACT(num, name)
// A bounded Get asking for 32 bytes is expected to succeed with 0.
#define CALL_GET_BOUNDED(num, name) EXPECT_EQ(name(buf, 32), 0) << #name;
#define CALL_GET_BOUNDED0(num, name) EXPECT_EQ(name(buf, 32), 0) << #name;
// In this first pass every shape that is not a Get expands to nothing.
#define CALL_SET(num, name)
#define CALL_LOGIN(num, name)
#define CALL_AUTHORITY(num, name)
#define CALL_NODATA(num, name)
#define CALL_AV_PAUSE(num, name)
#define CALL_SD_FORMAT(num, name)
#define CALL_QUIT(num, name)
// Each SYS_CMD(num, name, shape) line of the def file pastes into CALL_<shape>, so each command is
// called by the macro of its own shape.
#define SYS_CMD(num, name, shape) CALL_##shape(num, name)
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD
#undef CALL_GET_EXACT
#undef CALL_GET_EXACT_REGION
#undef CALL_GET_BOUNDED
#undef CALL_GET_BOUNDED0
#undef CALL_SET
#undef CALL_LOGIN
#undef CALL_AUTHORITY
#undef CALL_NODATA
#undef CALL_AV_PAUSE
#undef CALL_SD_FORMAT
// Second pass: the Gets are blanked, so every other shape is called exactly once.
#define CALL_GET_EXACT(num, name)
#define CALL_GET_EXACT_REGION(num, name)
#define CALL_GET_BOUNDED(num, name)
#define CALL_GET_BOUNDED0(num, name)
// A Set returns the number of bytes it sent, here 8.
#define CALL_SET(num, name) EXPECT_EQ(name(buf, 8), 8) << #name;
#define CALL_LOGIN(num, name) EXPECT_EQ(name(buf, 8), 0) << #name;
#define CALL_AUTHORITY(num, name) EXPECT_EQ(name(buf, 8), 0) << #name;
// These commands carry no payload, so a null buffer of length 0 is passed.
#define CALL_NODATA(num, name) EXPECT_EQ(name(nullptr, 0), 0) << #name;
#define CALL_AV_PAUSE(num, name) CALL_NODATA(num, name)
// This build of the driver waits for SysSdFormat's answer, which the
// server never gives (the controller's build does not wait); sent raw below.
#define CALL_SD_FORMAT(num, name)
#define SYS_CMD(num, name, shape) CALL_##shape(num, name)
#include "msg/sys_msg_cmds.def"
#undef SYS_CMD
    // A value set with another size makes an exact Get of it fail.
    EXPECT_EQ(SysDrvGetGPSState(buf, 4), -1);
    // Nothing is left over: SysSdFormat gets no answer to mistake later.
    SysMessage fmt = {1, SYSCMD_SysSdFormat, 6, 0, 0, 0};
    // No driver call sends the format, so the message goes straight onto the queue. An answer to
    // it would be left waiting there.
    ASSERT_EQ(Msg_Send(qid, &fmt, sizeof fmt), 0);
    // A 0 here means the Get received its own answer, not one the server sent for the format.
    EXPECT_EQ(SysDrvGetAVState(buf, 4), 0);
    EXPECT_EQ(QueueDepth(qid), 0);
}

TEST_F(SysServer, KeepsGpsConfigurationAndRecordingMode)
{
    int32_t gps = 2, gpsBack = -1;
    uint8_t fix[80], fixBack[80] = {};
    // The bytes run 0, 3, …, 237 with no wrap, so a shifted or partial copy shows up in the
    // memcmp.
    for (int i = 0; i < 80; i++)
        fix[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(SysDrvSetGPSState(&gps, 4), 4);
    EXPECT_EQ(SysDrvSetGPSFixData(fix, 80), 80);
    EXPECT_EQ(SysDrvGetGPSState(&gpsBack, 4), 0);
    EXPECT_EQ(SysDrvGetGPSFixData(fixBack, 80), 0);
    EXPECT_EQ(gpsBack, 2);
    EXPECT_EQ(memcmp(fix, fixBack, 80), 0);

    uint8_t cfg[164], cfgBack[164] = {};
    memset(cfg, 0x42, sizeof cfg);
    EXPECT_EQ(SysDrvSetConfigData(cfg, 164), 164);
    EXPECT_EQ(SysDrvGetConfigData(cfgBack, 164), 0);
    EXPECT_EQ(memcmp(cfg, cfgBack, 164), 0);

    // Only the first 17 bytes are listed; bytes 17 to 19 are zero-initialised.
    uint8_t rec[20] = {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, back[20];
    EXPECT_EQ(SysDrvSetRecMode(rec, 20), 20);
    EXPECT_EQ(SysDrvGetRecMode(back, 20), 0);
    EXPECT_EQ(memcmp(rec, back, 20), 0);
    // While the event is on, the Get reports bytes 3 and 16 as 2, without changing the stored
    // value.
    g_event = true; // an event clip is being saved
    EXPECT_EQ(SysDrvGetRecMode(back, 20), 0);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(back[3], 2);
    EXPECT_EQ(back[16], 2);
    g_event = false;
    // With the event off, the stored zeros at bytes 3 and 16 come back unchanged.
    EXPECT_EQ(SysDrvGetRecMode(back, 20), 0);
    EXPECT_EQ(back[3], 0);
    EXPECT_EQ(back[16], 0);
}

TEST_F(SysServer, AvStateFollowsStopAndStartAfterADelay)
{
    int32_t av = 255;
    int32_t boot[5] = {1, 1, 0, 0, 0};
    SysDoBootProc(boot, 20);
    EXPECT_EQ(state.recording, 1);
    // At board time 0 the AV state still reads 0, although recording has begun.
    EXPECT_EQ(SysDrvGetAVState(&av, 4), 0);
    EXPECT_EQ(av, 0);
    // At exactly the delay, the state turns to 1.
    g_now = SYSSERVER_AV_DELAY_MS;
    SysDrvGetAVState(&av, 4);
    EXPECT_EQ(av, 1);

    int32_t one = 1;
    SysDrvAvStop(&one, 4);
    EXPECT_EQ(g_marker.load(), 1);
    EXPECT_EQ(state.recording, 0);
    SysDrvGetAVState(&av, 4);
    // The stop came at time SYSSERVER_AV_DELAY_MS, so the state stays 1 until 2 ×
    // SYSSERVER_AV_DELAY_MS.
    EXPECT_EQ(av, 1);
    g_now = 2 * SYSSERVER_AV_DELAY_MS;
    SysDrvGetAVState(&av, 4);
    EXPECT_EQ(av, 0);

    SysDrvSetAvStart(nullptr, 0);
    EXPECT_EQ(g_marker.load(), 2);
    // Two starts: one from the boot procedure and one from this call.
    EXPECT_EQ(state.recStarts, 2);
    g_now = 3 * SYSSERVER_AV_DELAY_MS;
    SysDrvGetAVState(&av, 4);
    EXPECT_EQ(av, 1);
}

TEST_F(SysServer, PayloadOutsideTheSegmentIsNotRead)
{
    // The 4-byte payload starts 2 bytes before SHM_DRV_SIZE, so it would run 2 bytes past the
    // segment.
    SysMessage m = {1, SYSCMD_SysDrvSetGPSState, 6, 0, 4, SHM_DRV_SIZE - 2};
    SysRequestSeen seen;
    SysServerState s;
    // SysServerHandle is called directly on a private state. The request is still answered, with
    // payload length 0 and its target kept.
    EXPECT_TRUE(SysServerHandle(s, m, shm, 0, false, &seen));
    EXPECT_FALSE(seen.payloadRead);
    EXPECT_EQ(m.length, 0);
    EXPECT_EQ(m.target, 6);
}

} // namespace
