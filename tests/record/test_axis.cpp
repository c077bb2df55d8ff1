// The G-sensor monitor, sample by sample: the pairwise smoothing and its
// peak-to-peak against the threshold tables, the 120 events before the
// first check, the history kept over a sensitivity change, the empty
// readings and the start check, and the exchange segment's slots.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "app/record/enc_axis.h"

namespace {

std::vector<int16_t> ring_with(int16_t rest, std::vector<std::pair<int, int16_t>> at) {
    std::vector<int16_t> v(AXIS_RING, rest);
    for (auto [i, value] : at)
        v[static_cast<size_t>(i)] = value;
    return v;
}

TEST(AxisMean, SixteenBitAccumulatorAndTruncationTowardZero) {
    const int16_t a[] = {7, 0};
    EXPECT_EQ(axis_mean(a, 2), 3);
    const int16_t b[] = {-7, 0};
    EXPECT_EQ(axis_mean(b, 2), -3);
    const int16_t c[] = {20000, 20000}; // 40000 wraps to -25536
    EXPECT_EQ(axis_mean(c, 2), -12768);
    const int16_t d[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(axis_mean(d, 5), 3);
    EXPECT_EQ(axis_mean(d, 0), 0);
}

TEST(AxisThresholds, TablesAsStoredAndLevelsOutsideClamped) {
    EXPECT_EQ(AxisThresholdsFor(0, 1).x, 357);
    EXPECT_EQ(AxisThresholdsFor(0, 1).y, 375);
    EXPECT_EQ(AxisThresholdsFor(0, 10).z, 50);
    EXPECT_EQ(AxisThresholdsFor(1, 1).x, 32);
    EXPECT_EQ(AxisThresholdsFor(1, 10).x, 13);
    EXPECT_EQ(AxisThresholdsFor(0, 0).x, 255);
    EXPECT_EQ(AxisThresholdsFor(0, 11).x, 50);
    EXPECT_EQ(AxisThresholdsFor(1, -3).x, 255);
    // x of each level; y and z are the same but for driving level 1 (375).
    const uint16_t drive[] = {255, 357, 312, 250, 187, 125, 100, 87, 75, 62, 50};
    const uint16_t park[] = {255, 32, 30, 27, 25, 22, 20, 17, 16, 15, 13};
    for (size_t l = 0; l < AXIS_LEVELS; ++l)
        for (size_t a = 0; a < 3; ++a) {
            EXPECT_EQ(global_sensitive_drv[l * 3 + a], l == 1 && a > 0 ? 375 : drive[l]) << l << " " << a;
            EXPECT_EQ(global_sensitive_park[l * 3 + a], park[l]) << l << " " << a;
        }
}

TEST(AxisCheckThreshold, DrivingLevelTenFiresAtASpanOf51NotAt50) {
    const uint16_t t = AxisThresholdsFor(0, 10).x;
    // Two samples of each level survive the pairwise mean whole.
    const std::vector<int16_t> span51 = ring_with(0, {{5, 51}, {6, 51}});
    const std::vector<int16_t> span50 = ring_with(0, {{5, 50}, {6, 50}});
    EXPECT_EQ(axis_check_threadhold(span51.data(), AXIS_RING, t, nullptr), 1);
    EXPECT_EQ(axis_check_threadhold(span50.data(), AXIS_RING, t, nullptr), 0);
    EXPECT_EQ(axis_check_threadhold(nullptr, AXIS_RING, t, nullptr), 0);
}

TEST(AxisCheckThreshold, ASpikeOf200AmongZerosSpans100) {
    const std::vector<int16_t> spike = ring_with(0, {{7, 200}});
    for (int level = 1; level <= 10; ++level) {
        EXPECT_EQ(axis_check_threadhold(spike.data(), AXIS_RING, AxisThresholdsFor(0, level).x, nullptr), level >= 7)
            << "driving " << level;
        EXPECT_EQ(axis_check_threadhold(spike.data(), AXIS_RING, AxisThresholdsFor(1, level).x, nullptr), 1)
            << "parking " << level;
    }
    // The pairwise mean cancels a sign change on every sample.
    std::vector<int16_t> flip(AXIS_RING);
    for (size_t i = 0; i < flip.size(); ++i)
        flip[i] = i % 2 ? -100 : 100;
    EXPECT_EQ(axis_check_threadhold(flip.data(), AXIS_RING, 13, nullptr), 0);
}

TEST(AxisCheckThreshold, TheLogGetsEverySmoothedValue) {
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    const int16_t v[] = {0, 200, 0, -9};
    axis_check_threadhold(v, 4, 50, log);
    rewind(log);
    char text[64] = {0};
    ASSERT_NE(fgets(text, sizeof text, log), nullptr);
    EXPECT_STREQ(text, "100 100 -4 -4 ");
    fclose(log);
}

// Feeds events of one axis; returns how many checks fired.
int feed(AxisHistory& h, const AxisThresholds& t, int code, const std::vector<int32_t>& values) {
    FILE* const none[3] = {nullptr, nullptr, nullptr};
    int fired = 0;
    for (int32_t v : values) {
        AxisStore(h, code, v);
        fired += AxisCheck(h, t, none);
    }
    return fired;
}

TEST(AxisCheck, FewerThan120EventsNeverFire) {
    AxisHistory h;
    const AxisThresholds t = AxisThresholdsFor(0, 10);
    std::vector<int32_t> shake;
    for (int i = 0; i < 119; ++i)
        shake.push_back((i / 3) % 2 ? 500 : -500);
    EXPECT_EQ(feed(h, t, 0, shake), 0);
    EXPECT_EQ(h.k, 5);
    EXPECT_EQ(feed(h, t, 0, {-500}), 1); // the 120th
}

TEST(AxisCheck, YAndZAreCheckedTooAndTheLowSixteenBitsCount) {
    AxisHistory h;
    const AxisThresholds t = AxisThresholdsFor(0, 10);
    feed(h, t, 2, std::vector<int32_t>(120, 64));
    EXPECT_EQ(feed(h, t, 2, {64, 64}), 0);
    EXPECT_EQ(feed(h, t, 1, {0x10000 + 80, 0x10000 + 80}), 1); // y = 80
    EXPECT_EQ(h.y, 80);
}

TEST(AxisCheck, ASensitivityChangeKeepsTheHistory) {
    AxisHistory h;
    const AxisThresholds drive1 = AxisThresholdsFor(0, 1);
    const AxisThresholds park10 = AxisThresholdsFor(1, 10);
    std::vector<int32_t> rest(118, 0);
    rest.push_back(40);
    rest.push_back(40);
    EXPECT_EQ(feed(h, drive1, 0, rest), 0); // span 40 < 357
    FILE* const none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(AxisCheck(h, drive1, none), 0);
    // Parking, level 10: the same rings, the new threshold, at once.
    EXPECT_EQ(AxisCheck(h, park10, none), 1);
}

TEST(AxisStartCheck, FiresOnlyOnAReEntryWithTheEmptyCountAt100OrMore) {
    struct Row {
        int e, armed;
        AxisStartAction want;
    };
    const Row rows[] = {
        {0, 1, AXIS_START_DISARM},   {99, 1, AXIS_START_DISARM}, {100, 1, AXIS_START_KEEP},
        {101, 1, AXIS_START_RESTART}, {500, 1, AXIS_START_RESTART}, {500, 0, AXIS_START_KEEP},
        {0, 0, AXIS_START_KEEP},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AxisStartCheck(r.e, r.armed), r.want) << r.e << " armed " << r.armed;
}

// A sensor reading zeros from the start: the first iteration disarms the
// check; a re-entry (armed again) after 100 empty iterations restarts on
// the next empty one, and is disarmed by one that carries data.
TEST(AxisStartCheck, ADeadSensorSequence) {
    AxisHistory h;
    int e = 0;
    int armed = 1;
    auto iterate = [&](int readOk, int code, int32_t v) {
        if (readOk)
            AxisStore(h, code, v);
        e = AxisEmptyCount(e, readOk, h);
        const AxisStartAction a = AxisStartCheck(e, armed);
        if (a == AXIS_START_DISARM)
            armed = 0;
        return a;
    };
    EXPECT_EQ(iterate(1, 0, 0), AXIS_START_DISARM);
    for (int i = 0; i < 300; ++i)
        EXPECT_NE(iterate(i % 2, i % 3, 0), AXIS_START_RESTART);
    EXPECT_GT(e, 100);
    armed = 1; // the record screen entered again
    EXPECT_EQ(iterate(1, 1, 0), AXIS_START_RESTART);
    armed = 1;
    e = 100;
    EXPECT_EQ(iterate(1, 2, 64), AXIS_START_DISARM); // data: the count drops
    EXPECT_EQ(e, 0);
}

TEST(AxisPublish, SlotsAreWrittenOnlyWhenFreeDataBeforeFlag) {
    const int id = shmget(IPC_PRIVATE, 1024, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    auto* seg = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    ASSERT_NE(seg, reinterpret_cast<uint8_t*>(-1));
    memset(seg, 0, 1024);
    AxisSample s{1, -2, 64, 126};
    AxisPosition p{};
    p.latitude = 37.5f;
    p.longitude = -126.9f;
    p.speedKmh = 60;
    p.x = 1;
    p.y = -2;
    p.z = 64;
    AxisPublish(id, s, p);
    uint16_t flag1, flag2;
    memcpy(&flag1, seg + 0, 2);
    memcpy(&flag2, seg + 14, 2);
    EXPECT_EQ(flag1, 1);
    EXPECT_EQ(flag2, 1);
    AxisSample s2;
    memcpy(&s2, seg + 2, sizeof s2);
    EXPECT_EQ(s2.z, 64);
    EXPECT_EQ(s2.volts10, 126);
    AxisPosition p2;
    memcpy(&p2, seg + 16, sizeof p2);
    EXPECT_FLOAT_EQ(p2.longitude, -126.9f);
    EXPECT_EQ(p2.speedKmh, 60);
    EXPECT_EQ(p2.y, -2);
    // The consumer took slot 2 only: slot 1 keeps the first sample.
    const uint16_t zero = 0;
    memcpy(seg + 14, &zero, 2);
    AxisPublish(id, AxisSample{9, 9, 9, 9}, AxisPosition{});
    memcpy(&s2, seg + 2, sizeof s2);
    EXPECT_EQ(s2.x, 1);
    memcpy(&p2, seg + 16, sizeof p2);
    EXPECT_EQ(p2.speedKmh, 0);
    shmdt(seg);
    shmctl(id, IPC_RMID, nullptr);
}

} // namespace
