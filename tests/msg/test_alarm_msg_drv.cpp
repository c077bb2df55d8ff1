// The alarm driver: message layout of every event, on a private queue.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>

#include "ipc_peer.h"
#include "msg/alarm_msg_drv.h"

namespace {

using Words = std::array<int32_t, 6>; // the 24 bytes after the type

// Each test opens the alarm driver as client 6 on a private key and closes it and removes the
// queue afterwards.
class AlarmDrv : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStderr();
        ASSERT_EQ(AlarmDrvInitKey(6, key), 0);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override
    {
        AlarmDrvExit();
        RemoveQueueKey(key);
    }
    // Takes the oldest message of any type (type 0). It checks that the message is type 1 with a
    // 24-byte body. On a wrong size it returns zeros, so the caller's comparison fails instead of
    // reading past the body.
    Words Take()
    {
        RawMsg raw;
        Words w{};
        EXPECT_TRUE(TakeRaw(AlarmGetQid(), 0, &raw));
        EXPECT_EQ(raw.type, 1);
        EXPECT_EQ(raw.body.size(), 24u);
        if (raw.body.size() == 24)
            memcpy(w.data(), raw.body.data(), 24);
        return w;
    }
    int key = PrivateKey(5);
};

TEST_F(AlarmDrv, EventsCarryTheirCodeAndArguments)
{
    EXPECT_EQ(AlarmGetProcId(), 6);
    ASSERT_EQ(SendAlarmSchedule(2), 0);
    // Word 1 holds the event code. The schedule argument goes in word 2, motion detection's in
    // word 3, and the two audio arguments in words 4 and 5.
    EXPECT_EQ(Take(), (Words{0, 5, 2, 0, 0, 0}));
    ASSERT_EQ(SendAlarmAxisTrigger(), 0);
    EXPECT_EQ(Take(), (Words{0, 7, 0, 0, 0, 0}));
    ASSERT_EQ(SendAlarmForceRecTrigger(), 0);
    EXPECT_EQ(Take(), (Words{0, 8, 0, 0, 0, 0}));
    ASSERT_EQ(SendAlarmMotionrDetect(33), 0);
    EXPECT_EQ(Take(), (Words{0, 0, 0, 33, 0, 0}));
    ASSERT_EQ(SendMotionAlarmAudio(4, 5), 0);
    EXPECT_EQ(Take(), (Words{0, 1, 0, 0, 4, 5}));
    ASSERT_EQ(SendAlarmQuitCmd(), 0);
    EXPECT_EQ(Take(), (Words{0, 29, 0, 0, 0, 0}));
}

TEST_F(AlarmDrv, EveryEventWithoutArgumentsSendsOnlyItsCode)
{
    struct Ev {
        int (*fn)(void);
        int code;
    };
    // Expands the event list so that only the argument-free events become {function, code} pairs.
    // The other kinds expand to nothing, which leaves 25 entries.
    const Ev evs[] = {
#define ALARM_EVT_NONE(code, name) {name, code},
#define ALARM_EVT_ARGUMENT(code, name)
#define ALARM_EVT_DETAIL(code, name)
#define ALARM_EVT_DETAIL23(code, name)
#define ALARM_EVT(code, name, args) ALARM_EVT_##args(code, name)
#include "msg/alarm_msg_events.def"
#undef ALARM_EVT
    };
    ASSERT_EQ(sizeof evs / sizeof evs[0], 25u);
    for (const Ev& e : evs) {
        SCOPED_TRACE(AlarmEventName(e.code));
        ASSERT_EQ(e.fn(), 0);
        EXPECT_EQ(Take(), (Words{0, e.code, 0, 0, 0, 0}));
    }
    // Code 14 has no name in the table.
    EXPECT_EQ(AlarmEventName(14), nullptr);
    EXPECT_STREQ(AlarmEventName(7), "SendAlarmAxisTrigger");
}

TEST_F(AlarmDrv, ProcessNumberRangeAndExit)
{
    // 16 is refused with this text on stdout, without a trailing newline, and the number falls
    // back to 1. 15 is accepted, so 15 is the highest.
    testing::internal::CaptureStdout();
    SetAlarmProcId(16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AlarmMsgDrv: Error\nError Process ID");
    EXPECT_EQ(AlarmGetProcId(), 1);
    SetAlarmProcId(15);
    EXPECT_EQ(AlarmGetProcId(), 15);

    // Exit resets the number to 1 and the queue id to -1, after which sends fail.
    EXPECT_EQ(AlarmDrvExit(), 0);
    EXPECT_EQ(AlarmGetProcId(), 1);
    EXPECT_EQ(AlarmGetQid(), -1);
    EXPECT_EQ(SendAlarmAxisTrigger(), -1);
}

} // namespace
