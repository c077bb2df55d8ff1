// The system-server driver against a scripted server on a private key.
#include <limits.h>
#include <string.h>

#include <thread>
#include <vector>

#include "sys_peer.h"

namespace {

constexpr int kRegion6 = 49152; // (6 - 2) * 12288
constexpr int kAnswerAt = 3000; // where the scripted server leaves Get data

// Before each call the number is set to 6. Each refused value prints the text and leaves the
// number at 1.
TEST(SysDrvInit, OutOfRangeNumbersAreRefused)
{
    for (int p : {0, 16, -3}) {
        SCOPED_TRACE(p);
        gSysProcId = 6;
        testing::internal::CaptureStderr();
        EXPECT_EQ(SysDrvInit(p), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:Invalid Parameter\n");
        EXPECT_EQ(gSysProcId, 1);
    }
}

// The table holds 291 commands in strictly ascending number order, and lookup returns the very
// entry. The counted shapes sum to 27 + 16 + 2 + 223 + 18 = 286, so 5 entries have other shapes.
TEST(SysDrvTable, OneEntryPerNumberWithTheShapesCounts)
{
    int n = 0;
    const SysCmdInfo* t = SysCmdTable(&n);
    ASSERT_EQ(n, 291);
    int shapes[SYS_SHAPE_QUIT + 1] = {};
    for (int i = 0; i < n; i++) {
        if (i > 0) {
            EXPECT_LT(t[i - 1].number, t[i].number); // distinct, in order
        }
        EXPECT_EQ(SysCmdLookup(t[i].number), &t[i]);
        shapes[t[i].shape]++;
    }
    EXPECT_EQ(shapes[SYS_SHAPE_GET_EXACT] + shapes[SYS_SHAPE_GET_EXACT_REGION], 27);
    EXPECT_EQ(shapes[SYS_SHAPE_GET_BOUNDED], 16);
    EXPECT_EQ(shapes[SYS_SHAPE_GET_BOUNDED0], 2);
    EXPECT_EQ(shapes[SYS_SHAPE_SET], 223);
    EXPECT_EQ(shapes[SYS_SHAPE_NODATA], 18);
    EXPECT_STREQ(SysCmdLookup(2)->name, "SetNetMask");
    EXPECT_STREQ(SysCmdLookup(313)->name, "SysDrvGetGPSFixData");
    // Numbers 124, 327 and -1 have no entry.
    EXPECT_EQ(SysCmdLookup(124), nullptr);
    EXPECT_EQ(SysCmdLookup(327), nullptr);
    EXPECT_EQ(SysCmdLookup(-1), nullptr);
}

// The Set copies the 16 bytes into client 6's region, then sends length 16 and that region's
// offset. It returns the length in the server's reply, here 12.
TEST_F(SysDrvTest, SetWritesTheOwnRegionAndSendsLengthAndOffset)
{
    Serve([](SysMessage& m) {
        m.length = 12; // the server's answer is the result
        return true;
    });
    uint8_t data[16];
    for (int i = 0; i < 16; i++)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(SetNetMask(data, 16), 12);

    SysMessage m = Request(0);
    EXPECT_EQ(m.command, 2);
    EXPECT_EQ(m.sender, 6);
    EXPECT_EQ(m.reserved, 0);
    EXPECT_EQ(m.length, 16);
    EXPECT_EQ(m.offset, kRegion6);
    uint8_t seg[16];
    Get(kRegion6, seg, 16);
    EXPECT_EQ(memcmp(seg, data, 16), 0);
}

// The default server echoes the request. Both calls produce byte-identical messages with command
// 301.
TEST_F(SysDrvTest, SetSysCommonIsTheSameMessage)
{
    Serve();
    uint8_t data[20] = {1, 2, 3};
    SysDrvSetConfigData(data, 20);
    SetSysCommon(data, 20, 301);
    SysMessage a = Request(0), b = Request(1);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(Request(0).command, 301);
}

using GetFn = int (*)(void*, int);
// One Get call: the buffer capacity, the length the server replies with, the expected return value
// and how many leading bytes must have been copied.
struct GetCase {
    const char* what;
    GetFn fn;
    int capacity;
    int reply_length;
    int result;
    int copied;
};

TEST_F(SysDrvTest, GetShapesCopyAndAnswerPerTheirRule)
{
    uint8_t answer[64];
    for (int i = 0; i < 64; i++)
        answer[i] = static_cast<uint8_t>(i + 1);
    Put(kAnswerAt, answer, 64);
    int reply_length = 0;
    // The server always points the reply at kAnswerAt. reply_length is captured by reference, so
    // each case sets it before calling.
    Serve([&reply_length](SysMessage& m) {
        m.length = reply_length;
        m.offset = kAnswerAt;
        return true;
    });
    // Exact shapes fail unless the reply length equals the capacity. Bounded ones copy
    // min(capacity, length) and return it, so capacity 8 and length 20 give 8. A negative length
    // is returned with nothing copied. GetFtpServerIp copies 10 bytes yet returns 0.
    const GetCase cases[] = {
        {"exact, other length", GetDhcpEn, 4, 8, -1, 0},
        {"exact, same length", SysDrvGetAVState, 4, 4, 0, 4},
        {"bounded, short answer", GetTitle, 32, 10, 10, 10},
        {"bounded, long answer", GetTitle, 8, 20, 8, 8},
        {"bounded, empty", GetOSDText, 16, 0, 0, 0},
        {"bounded, negative", GetOSDText, 16, -5, -5, 0},
        {"bounded, result 0", GetFtpServerIp, 32, 10, 0, 10},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.what);
        reply_length = c.reply_length;
        uint8_t dst[64];
        // The 0xEE fill shows that the byte right after the copied count was not written.
        memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(c.fn(dst, c.capacity), c.result);
        EXPECT_EQ(memcmp(dst, answer, static_cast<size_t>(c.copied)), 0);
        EXPECT_EQ(dst[c.copied], 0xEE);
        // The latest request: Get requests are sent with length 0 and offset 0.
        SysMessage m = Request(peer->count() - 1);
        EXPECT_EQ(m.length, 0);
        EXPECT_EQ(m.offset, 0);
    }
}

TEST_F(SysDrvTest, RecModeAndPauseCarryTheOwnRegion)
{
    uint8_t rec[20] = {2, 0, 0, 2};
    Put(kAnswerAt, rec, 20);
    Serve([](SysMessage& m) {
        // RecMode gets a 20-byte reply, matching its capacity, so it returns 0. Every other
        // command gets length 7.
        m.length = m.command == SYSCMD_SysDrvGetRecMode ? 20 : 7;
        m.offset = kAnswerAt;
        return true;
    });
    uint8_t got[20] = {};
    EXPECT_EQ(SysDrvGetRecMode(got, 20), 0);
    EXPECT_EQ(memcmp(got, rec, 20), 0);
    EXPECT_EQ(SysDrvAvPause(nullptr, 0), 7);
    EXPECT_EQ(SysDrvSetAvStart(nullptr, 0), 7);
    // RecMode (request 0) and AvPause (command 298) send client 6's region offset with length 0.
    // AvStart (297) sends offset 0.
    EXPECT_EQ(Request(0).offset, kRegion6);
    EXPECT_EQ(Request(0).length, 0);
    EXPECT_EQ(Request(1).command, 298);
    EXPECT_EQ(Request(1).offset, kRegion6);
    EXPECT_EQ(Request(1).length, 0);
    EXPECT_EQ(Request(2).command, 297);
    EXPECT_EQ(Request(2).offset, 0);
}

TEST_F(SysDrvTest, LoginAndUserAuthority)
{
    bool agree = true;
    // When agree is false, the server shortens every reply length by one. For the authority
    // command, it writes the answer into the region the request named.
    Serve([&](SysMessage& m) {
        if (!agree)
            m.length -= 1;
        if (m.command == SYSCMD_GetSysUserAuthority) {
            // The answer goes back in the client's own region; the reply's
            // offset is not used.
            Put(m.offset, "granted!", 8);
            m.offset = kAnswerAt;
        }
        return true;
    });
    EXPECT_EQ(DoSysLogin("user:pw", 7), 0);
    char auth[9] = "request";
    EXPECT_EQ(GetSysUserAuthority(auth, 8), 0);
    EXPECT_STREQ(auth, "granted!");
    agree = false;
    // A reply length that differs from the sent length makes both calls return -1. The caller's
    // buffer keeps "request".
    EXPECT_EQ(DoSysLogin("user:pw", 7), -1);
    char keep[9] = "request";
    EXPECT_EQ(GetSysUserAuthority(keep, 8), -1);
    EXPECT_STREQ(keep, "request");
    EXPECT_EQ(Request(0).command, 260);
    EXPECT_EQ(Request(0).length, 7);
    EXPECT_EQ(Request(0).offset, kRegion6);
}

TEST_F(SysDrvTest, SdFormatConsumesNoReplyAndQuitHasNoSender)
{
    // A reply already waiting for client 6 must stay where it is.
    SysMessage stray = {6, 0, 1, 0, 0, 0};
    // A type-6 message is queued before any call, as if a reply were already waiting. It is sent
    // as its 20 bytes after the type.
    ASSERT_EQ(SendRaw(qid, 6, &stray.command, 20), 0);
    // No server runs. SdFormat returns the length 3 without taking a reply, and the quit is
    // one-way, so the queue holds the stray plus both requests: 3.
    EXPECT_EQ(SysSdFormat("fmt", 3), 3);
    EXPECT_EQ(SendSysQuitCmd(), 0);
    EXPECT_EQ(QueueDepth(qid), 3);

    RawMsg raw;
    ASSERT_TRUE(TakeRaw(qid, 1, &raw));
    SysMessage m;
    memcpy(&m.command, raw.body.data(), 20);
    EXPECT_EQ(m.command, 270);
    EXPECT_EQ(m.sender, 6);
    EXPECT_EQ(m.length, 3);
    EXPECT_EQ(m.offset, kRegion6);
    ASSERT_TRUE(TakeRaw(qid, 1, &raw));
    memcpy(&m.command, raw.body.data(), 20);
    // The quit is type 1 with command 267 and every other field 0, including the sender.
    const SysMessage quit = {1, 267, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(&m.command, &quit.command, 20), 0);
    EXPECT_TRUE(TakeRaw(qid, 6, &raw));
}

// One reply pointing outside the segment: the Get to call, its capacity, and the length and offset
// the server sends back.
struct BadReply {
    const char* what;
    GetFn fn;
    int capacity;
    int length;
    int offset;
};

// A server that points outside the segment gets nothing copied and the
// call fails; run under AddressSanitizer this also proves no stray read.
TEST_F(SysDrvTest, RepliesPointingOutsideTheSegmentCopyNothing)
{
    // current is captured by reference, so the server answers with the case set just before each
    // call.
    BadReply current{};
    Serve([&current](SysMessage& m) {
        m.length = current.length;
        m.offset = current.offset;
        return true;
    });
    // SHM_DRV_SIZE - 40 with 80 bytes runs 40 past the end. The others start at the end, start
    // before 0, or use INT_MAX or INT_MIN, where adding offset and length would overflow an int.
    const BadReply cases[] = {
        {"exact past the end", SysDrvGetGPSFixData, 80, 80, SHM_DRV_SIZE - 40},
        {"exact at the end", SysDrvGetAVState, 4, 4, SHM_DRV_SIZE},
        {"exact negative offset", SysDrvGetRecMode, 20, 20, -20},
        {"bounded huge length", GetTitle, 64, INT_MAX, SHM_DRV_SIZE - 10},
        {"bounded huge offset", GetTitle, 64, 64, INT_MAX},
        {"bounded, result 0", GetSmtpServerIp, 64, 64, INT_MIN},
    };
    for (const BadReply& c : cases) {
        SCOPED_TRACE(c.what);
        current = c;
        uint8_t dst[80];
        memset(dst, 0x5A, sizeof dst);
        // Every case fails with -1, including GetSmtpServerIp, and all 80 bytes keep 0x5A.
        EXPECT_EQ(c.fn(dst, c.capacity), -1);
        for (uint8_t b : dst)
            ASSERT_EQ(b, 0x5A);
    }
}

// One byte over the region, a negative length or null data is refused before anything is sent.
TEST_F(SysDrvTest, PayloadsBeyondTheRegionAreRefusedUnsent)
{
    Serve();
    std::vector<uint8_t> big(SYS_REGION_SIZE + 1, 1);
    EXPECT_EQ(SetTitle(big.data(), SYS_REGION_SIZE + 1), -1);
    EXPECT_EQ(SetTitle(big.data(), -1), -1);
    EXPECT_EQ(SetTitle(nullptr, 4), -1);
    EXPECT_EQ(GetSysUserAuthority(big.data(), SYS_REGION_SIZE + 1), -1);
    // The whole region is fine, and it is the first request the server saw.
    EXPECT_EQ(SetTitle(big.data(), SYS_REGION_SIZE), SYS_REGION_SIZE);
    // Exactly SYS_REGION_SIZE bytes is accepted, and it is the only request the server saw.
    ASSERT_EQ(peer->count(), 1u);
    EXPECT_EQ(Request(0).length, SYS_REGION_SIZE);
}

TEST_F(SysDrvTest, RegionOutsideTheSegmentRefusesPayloads)
{
    Serve();
    // The payload is refused before sending, so the server counts only the call made as client 6.
    SetSysProcId(11); // accepted by SysDrvInit, but no region in the segment
    uint8_t data[4] = {};
    EXPECT_EQ(SysDrvSetGPSState(data, 4), -1);
    SetSysProcId(6);
    EXPECT_EQ(SysDrvSetGPSState(data, 4), 4);
    EXPECT_EQ(peer->count(), 1u);
}

TEST_F(SysDrvTest, ShortRepliesAndUninitialisedDriverFail)
{
    Serve();
    // After exit, Set, Get and no-data calls all return -1 without sending anything.
    SysDrvExit();
    uint8_t data[4] = {};
    EXPECT_EQ(SysDrvSetGPSState(data, 4), -1);
    EXPECT_EQ(SysDrvGetAVState(data, 4), -1);
    EXPECT_EQ(SysDrvSetAvStart(nullptr, 0), -1);
    EXPECT_EQ(peer->count(), 0u);

    peer.reset();
    testing::internal::CaptureStderr();
    ASSERT_EQ(SysDrvInitKey(6, key), 0);
    testing::internal::GetCapturedStderr();
    // The replacement server answers as type 6 with only the first 8 bytes of the request. Such a
    // short reply makes the Set fail.
    peer = std::make_unique<QueuePeer>(qid, 20, [](const std::vector<uint8_t>& req, long* type) {
        *type = 6;
        return std::vector<uint8_t>(req.begin(), req.begin() + 8);
    });
    EXPECT_EQ(SysDrvSetGPSState(data, 4), -1);
}

TEST_F(SysDrvTest, ConcurrentThreadsEachGetTheirOwnAnswer)
{
    // The server answers each command with its own number.
    Serve([this](SysMessage& m) {
        // Each answer is written to its own slot at kAnswerAt + 4 × (command % 64). The commands
        // 300, 311, 308 and 317 give slots 44, 55, 52 and 61, so threads never share one.
        int32_t v = m.command * 1000 + m.sender;
        Put(kAnswerAt + 4 * (m.command % 64), &v, 4);
        m.length = 4;
        m.offset = kAnswerAt + 4 * (m.command % 64);
        return true;
    });
    GetFn fns[] = {SysDrvGetAVState, SysDrvGetGPSState, SysDrvGetReboot, SysDrvGetPowerState};
    int cmds[] = {300, 311, 308, 317};
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                int32_t v = 0;
                // The expected value for thread 0 is 300 × 1000 + 6 = 300006. A failed call or
                // another thread's answer counts as wrong.
                if (fns[t](&v, 4) != 0 || v != cmds[t] * 1000 + 6)
                    wrong[static_cast<size_t>(t)]++;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // 4 threads × 200 calls = 800 requests.
    EXPECT_EQ(peer->count(), 800u);
}

} // namespace
