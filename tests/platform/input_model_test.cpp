// The board's input devices: event encoding and what the actions deliver
// on the FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "board/models/input.h"
#include "platform/vboard/board_client.h"
#include "tests/platform/fake_board.h"
#include "tests/platform/helpers.h"

namespace {

// One 16-byte input record unpacked into its five fields.
struct Decoded {
    uint32_t sec, usec;
    uint16_t type, code;
    int32_t value;
};

// Fields are copied from fixed offsets 0, 4, 8, 10 and 12 with memcpy, so `raw` needs no
// alignment.
Decoded decode(const unsigned char* raw) {
    Decoded d;
    memcpy(&d.sec, raw, 4);
    memcpy(&d.usec, raw + 4, 4);
    memcpy(&d.type, raw + 8, 2);
    memcpy(&d.code, raw + 10, 2);
    memcpy(&d.value, raw + 12, 4);
    return d;
}

TEST(InputEvent, EncodedInTheRecordersSixteenBytes) {
    unsigned char raw[vb::kInputEventSize];
    // The stamp is in microseconds; encoding splits it into whole seconds and the remaining
    // microseconds.
    vb::input_encode({1700000000123456LL, EV_KEY, KEY_RECORD, 1}, raw);
    const unsigned char expected[16] = {
        0x00, 0xF1, 0x53, 0x65, // 1700000000 s
        0x40, 0xE2, 0x01, 0x00, // 123456 us
        0x01, 0x00,             // EV_KEY
        0xA7, 0x00,             // KEY_RECORD = 167
        0x01, 0x00, 0x00, 0x00, // pressed
    };
    EXPECT_EQ(memcmp(raw, expected, 16), 0);

    std::vector<unsigned char> packet;
    // A packet holds the given events followed by one SYN_REPORT with the same stamp. Two events
    // therefore make three records, with the SYN at byte 32.
    vb::input_packet(packet, {{5000000, EV_ABS, ABS_X, -3}, {5000000, EV_ABS, ABS_Y, 7}});
    ASSERT_EQ(packet.size(), 3 * vb::kInputEventSize);
    Decoded syn = decode(&packet[32]);
    EXPECT_EQ(syn.type, EV_SYN);
    EXPECT_EQ(syn.code, SYN_REPORT);
    // 5000000 µs gives 5 in the seconds field.
    EXPECT_EQ(syn.sec, 5u);
    EXPECT_EQ(decode(&packet[0]).value, -3);
}

TEST(InputEvent, KeyNamesAndCodes) {
    struct KeyCase {
        const char* name;
        int device;
        uint16_t code;
    };
    for (KeyCase k : {KeyCase{"A", 0, 30}, KeyCase{"B", 0, 48}, KeyCase{"C", 0, 46}, KeyCase{"D", 0, 32},
                      KeyCase{"REC", 0, 167}, KeyCase{"POWER", 1, 116}}) {
        const vb::InputKey* key = vb::input_key(k.name);
        ASSERT_NE(key, nullptr) << k.name;
        EXPECT_EQ(key->device, k.device);
        EXPECT_EQ(key->code, k.code);
    }
    // Names are case-sensitive, and unknown names give nullptr.
    EXPECT_EQ(vb::input_key("a"), nullptr);
    EXPECT_EQ(vb::input_key("E"), nullptr);
}

// The controller smooths each ring pairwise (mean of neighbours) before
// taking the peak-to-peak; a shake must keep its full span through that.
TEST(InputEvent, ShakeKeepsItsPeakThroughPairwiseSmoothing) {
    // Peaks range from 1 up to the int16 maximum, and durations from 40 ms up to a second.
    for (int32_t peak : {1, 51, 100, 255, 32767}) {
        for (int64_t dur : {40, 300, 1000}) {
            std::vector<int32_t> xs = vb::input_shake_x(peak, dur);
            ASSERT_GE(xs.size(), 4u);
            int32_t lo = 1 << 30, hi = -(1 << 30);
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                // The controller's neighbour mean uses integer division. Each level is held for
                // two samples, so some neighbouring pair is equal and averages to itself, and the
                // extremes survive the smoothing.
                int32_t s = (xs[i] + xs[i + 1]) / 2;
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            EXPECT_EQ(hi - lo, peak) << "peak " << peak << " over " << dur;
            // The raw samples must span exactly the peak as well.
            EXPECT_EQ(*std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end()), peak);
        }
    }
}

// An impact rings down: up, down, each later swing smaller than the one
// of the same sign before, each level held for two samples.
TEST(InputEvent, ShakeIsADecayingSwing) {
    const std::vector<int32_t> xs = vb::input_shake_x(200, 300);
    // 300 ms at one sample per 20 ms gives 15 samples. The first swing is half the peak each way:
    // 200 gives +100 and -100.
    ASSERT_EQ(xs.size(), 15u);
    EXPECT_EQ(xs[0], 100);
    EXPECT_EQ(xs[1], 100);
    EXPECT_EQ(xs[2], -100);
    EXPECT_EQ(xs[3], -100);
    for (size_t i = 4; i < xs.size(); ++i) {
        // Index i-4 is the previous swing of the same sign: two samples up and two down earlier.
        EXPECT_LT(std::abs(xs[i]), std::abs(xs[i - 4])) << i;
        EXPECT_GE(xs[i] * xs[i - 4], 0) << i; // same sign, or rung down to 0
    }
}

class InputModel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake board is pointed at the test folder first, so the model's FIFOs and the clock
        // file land under it.
        fake_board::reset(dir.path);
        mkdir((dir / "run").c_str(), 0755);
        // The clock runs at host speed from board time 0, with a wall time far behind the host's
        // so stamps can be traced to it.
        clock = new FakeClock(dir / "run/clock", 1.0, 0, 1700000000000LL);
        model = fake_board::model("input");
        ASSERT_NE(model, nullptr);
        std::vector<std::string> args;
        model->sandbox_args(args);
        // Three "--bind host-fifo /dev/input/eventN" triples: device 0 carries keys, 1 the power
        // key, 2 the sensor axes.
        ASSERT_EQ(args.size(), 9u);
        for (int dev = 0; dev < 3; ++dev) {
            EXPECT_EQ(args[3 * dev], "--bind");
            EXPECT_EQ(args[3 * dev + 2], "/dev/input/event" + std::to_string(dev));
            struct stat st;
            ASSERT_EQ(stat(args[3 * dev + 1].c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            // Opened non-blocking, so events() stops at an empty FIFO instead of waiting.
            readers[dev] = open(args[3 * dev + 1].c_str(), O_RDONLY | O_NONBLOCK);
        }
        model->power_on();
        act("gsensor 0"); // background samples only where a test wants them
    }
    void TearDown() override {
        model->power_off();
        for (int fd : readers)
            close(fd);
        delete clock;
    }
    void act(const std::string& line) {
        std::string err;
        // The model must accept the line with 1; a refusal fails here and prints the model's
        // message.
        ASSERT_EQ(fake_board::act(line, err), 1) << line << ": " << err;
    }
    // Every event waiting on a device.
    std::vector<Decoded> events(int dev) {
        std::vector<Decoded> out;
        unsigned char raw[16];
        // Stops at the first read that is not a whole record, including -1 on an empty FIFO.
        while (read(readers[dev], raw, sizeof raw) == 16)
            out.push_back(decode(raw));
        return out;
    }
    // The values of the key events waiting on a device, each checked to be
    // followed by its SYN_REPORT.
    std::vector<int32_t> key_values(int dev, uint16_t code) {
        std::vector<Decoded> evs = events(dev);
        std::vector<int32_t> values;
        // Steps two records at a time, because each key event must be paired with its SYN.
        for (size_t i = 0; i < evs.size(); i += 2) {
            EXPECT_EQ(evs[i].type, EV_KEY);
            EXPECT_EQ(evs[i].code, code);
            EXPECT_LT(i + 1, evs.size());
            if (i + 1 < evs.size()) {
                EXPECT_EQ(evs[i + 1].type, EV_SYN);
            }
            values.push_back(evs[i].value);
        }
        return values;
    }
    TempDir dir;
    FakeClock* clock = nullptr;
    const vb::Model* model = nullptr;
    int readers[3] = {-1, -1, -1};
};

TEST_F(InputModel, TapPressesAndReleasesWithTheBoardWallClock) {
    int64_t before = vb_host_real_ns() / 1000;
    act("key A tap");
    std::vector<Decoded> press = events(0);
    ASSERT_EQ(press.size(), 2u);
    EXPECT_EQ(press[0].type, EV_KEY);
    EXPECT_EQ(press[0].code, KEY_A);
    EXPECT_EQ(press[0].value, 1);
    int64_t stamp = static_cast<int64_t>(press[0].sec) * 1000000 + press[0].usec;
    // Within 5 s of the fake clock's wall start.
    EXPECT_NEAR(static_cast<double>(stamp), 1700000000000000.0, 5e6); // the board's clock, not the host's
    // Host time is more than 10^6 s past the board's wall start, so a stamp taken from the host
    // clock would fail here.
    EXPECT_GT(before, stamp + 1000000000000LL);

    // The release is queued for board time 200; at 199 it has not yet run.
    fake_board::advance(199);
    EXPECT_TRUE(events(0).empty());
    fake_board::advance(200);
    EXPECT_EQ(key_values(0, KEY_A), std::vector<int32_t>{0});
}

TEST_F(InputModel, HeldKeyRepeatsLikeTheKernel) {
    act("key B hold 400ms");
    // Value 1 is the press, 2 a repeat and 0 the release: the first repeat comes 250 ms after the
    // press, then one every 33 ms.
    fake_board::advance(400);
    // press, repeats at 250, 283, 316, 349, 382, release at 400
    EXPECT_EQ(key_values(0, KEY_B), (std::vector<int32_t>{1, 2, 2, 2, 2, 2, 0}));
    fake_board::advance(1000);
    // Nothing follows the release, so the repeats stop with it.
    EXPECT_TRUE(events(0).empty());
}

TEST_F(InputModel, PressAndReleaseByHandAndThePowerKey) {
    act("key POWER press");
    act("key POWER press"); // already down: no second event
    fake_board::advance(100);
    act("key POWER release");
    act("key POWER release");
    EXPECT_EQ(key_values(1, KEY_POWER), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(events(0).empty());

    act("key REC tap 100ms");
    act("key REC release"); // released early: the tap's own release is void
    act("key REC press");
    // Advancing past 100 shows the voided release does not fire and undo the later press.
    fake_board::advance(200);
    EXPECT_EQ(key_values(0, KEY_RECORD), (std::vector<int32_t>{1, 0, 1}));
    act("key REC release");
}

TEST_F(InputModel, BadActionsAreRefused) {
    // Each line is refused with -1 and a message. The set covers an unknown key and verb, missing
    // or extra arguments, bad durations and out-of-range numbers.
    for (const char* line : {"key X tap", "key A", "key A hold", "key A press 2s", "key A tap soon", "key A push",
                             "axis 1 2", "axis 1 2 40000", "shake", "shake 0", "shake 10 forever", "shake 10 11s", "gsensor -1",
                             "gsensor 1000"}) {
        std::string err;
        EXPECT_EQ(fake_board::act(line, err), -1) << line;
        EXPECT_FALSE(err.empty()) << line;
    }
    std::string err;
    // A line that no model takes yields 0 rather than an error.
    EXPECT_EQ(fake_board::act("sd out", err), 0); // not this model's
}

TEST_F(InputModel, AxisSampleIsThreeAbsoluteEventsAndASyn) {
    act("axis 12 -5 300");
    std::vector<Decoded> evs = events(2);
    // Device 2 receives x, y and z as absolute events, then one SYN.
    ASSERT_EQ(evs.size(), 4u);
    const uint16_t codes[3] = {ABS_X, ABS_Y, ABS_Z};
    const int32_t values[3] = {12, -5, 300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(evs[i].type, EV_ABS);
        EXPECT_EQ(evs[i].code, codes[i]);
        EXPECT_EQ(evs[i].value, values[i]);
    }
    EXPECT_EQ(evs[3].type, EV_SYN);
}

TEST_F(InputModel, ShakeReachesItsPeakAndSilencesTheBackground) {
    act("gsensor 10");
    act("shake 120 300ms");
    // tick runs every 10 ms of board time so the model can write its due samples.
    for (int64_t t = 0; t < 300; t += 10) {
        fake_board::advance(t);
        model->tick();
    }
    std::vector<int32_t> xs;
    for (const Decoded& e : events(2))
        if (e.type == EV_ABS && e.code == ABS_X)
            xs.push_back(e.value);
    ASSERT_EQ(xs.size(), 15u); // 300 ms of 20 ms samples, no background among them
    EXPECT_EQ(*std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end()), 120);
}

TEST_F(InputModel, ADeadSensorReadsOnlyZerosUntilAlive) {
    act("gsensor dead");
    act("gsensor 10");
    act("shake 120 100ms");
    for (int64_t t = 0; t <= 400; t += 10) {
        fake_board::advance(t);
        model->tick();
    }
    std::vector<Decoded> evs = events(2);
    // All values stay zero, including z, which otherwise rests near kRestZ.
    ASSERT_GE(evs.size(), 8u * 4); // 5 shake samples, then background
    for (const Decoded& e : evs)
        EXPECT_EQ(e.value, 0);
    act("gsensor alive");
    fake_board::advance(600);
    model->tick();
    evs = events(2);
    ASSERT_FALSE(evs.empty());
    EXPECT_NE(evs[2].value, 0); // z at rest again
}

TEST_F(InputModel, BackgroundSamplesAtTheRateWithSmallNoiseOnlyWithPower) {
    act("gsensor 10");
    for (int64_t t = 0; t <= 1000; t += 10) {
        fake_board::advance(t);
        model->tick();
    }
    std::vector<Decoded> evs = events(2);
    // Rate 10 gives one sample every 100 ms, so 0 to 1000 inclusive makes 11 samples of four
    // records each.
    ASSERT_EQ(evs.size(), 11u * 4); // samples at 0, 100, ..., 1000
    for (size_t i = 0; i < evs.size(); i += 4) {
        // Within a sample, evs[i] is x and evs[i + 2] is z.
        EXPECT_LE(std::abs(evs[i].value), vb::kNoise);
        EXPECT_LE(std::abs(evs[i + 2].value - vb::kRestZ), vb::kNoise); // never an empty reading
    }

    act("gsensor 0");
    fake_board::advance(2000);
    model->tick();
    EXPECT_TRUE(events(2).empty());

    act("gsensor 10");
    // With power off, background samples and key actions still return 1 from act, but nothing
    // reaches the FIFOs.
    fake_board::set_powered(false);
    fake_board::advance(3000);
    model->tick();
    act("key A tap");
    EXPECT_TRUE(events(2).empty());
    EXPECT_TRUE(events(0).empty());
}

TEST_F(InputModel, QueueKeepsOnlyTheNewestEvents) {
    // 1000 samples of four records exceed the queue. Older records are dropped, leaving between 64
    // and 128.
    for (int i = 0; i < 1000; ++i)
        act("axis " + std::to_string(i) + " 0 1");
    std::vector<Decoded> evs = events(2);
    EXPECT_LE(evs.size(), 128u);
    EXPECT_GE(evs.size(), 64u);
    ASSERT_FALSE(evs.empty());
    // Records are dropped from the oldest end, so the last sample is whole and its x sits four
    // records from the end.
    EXPECT_EQ(evs[evs.size() - 4].value, 999); // the newest sample is whole
    EXPECT_EQ(evs.back().type, EV_SYN);
}

TEST_F(InputModel, PowerOnStartsWithEmptyQueues) {
    act("axis 1 1 1");
    act("key C press");
    // A power cycle empties the queues and forgets held keys.
    model->power_off();
    model->power_on();
    EXPECT_TRUE(events(2).empty());
    EXPECT_TRUE(events(0).empty());
    act("key C release"); // forgotten over the power cut: nothing to release
    EXPECT_TRUE(events(0).empty());
}

} // namespace
