// Board time: the clock arithmetic, deadlines, sleeps and timers at speed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/vboard/board_client.h"
#include "tests/platform/helpers.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kWall = 1700000000000; // ms since the epoch

// A board folder with a clock at `speed`, served to this process.
struct BoardAt {
    TempDir dir;
    FakeClock clock;
    explicit BoardAt(double speed, int64_t board_ms = 0) : clock(dir / "clock", speed, board_ms, kWall) {
        vb_set_dir(dir.path.c_str());
    }
};

int64_t board_ms_at(const BoardClock* c, int64_t mono) {
    return static_cast<int64_t>(static_cast<double>(mono - c->mono_base_ns) * c->speed) / kMs;
}

TEST(BoardClock, MonotonicAndWallClockRunAtSpeed) {
    BoardAt board(10.0, 5000);
    FakeClock& clock = board.clock;

    int64_t before = mono_ns();
    int64_t ms = plat_mono_ms();
    struct timeval tv;
    plat_gettimeofday(&tv);
    int64_t after = mono_ns();

    EXPECT_GE(ms, board_ms_at(clock.c, before));
    EXPECT_LE(ms, board_ms_at(clock.c, after));
    int64_t wall_ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    EXPECT_GE(wall_ms, clock.c->wall_base_ms + board_ms_at(clock.c, before));
    EXPECT_LE(wall_ms, clock.c->wall_base_ms + board_ms_at(clock.c, after));
}

TEST(BoardClock, SettingTheWallClockIsSeenAtOnce) {
    BoardAt board(4.0);
    FakeClock& clock = board.clock;
    EXPECT_NEAR(static_cast<double>(plat_time()), kWall / 1000.0, 2);
    clock.set_wall(2000000000000);
    EXPECT_NEAR(static_cast<double>(plat_time()), 2000000000.0, 2);
}

TEST(BoardClock, ClockFileMustCarryTheMagic) {
    TempDir dir;
    {
        FakeClock clock(dir / "clock", 1.0, 0, kWall);
        clock.c->magic = 0x12345678;
    }
    EXPECT_EQ(vb_clock_open((dir / "clock").c_str()), nullptr);
    EXPECT_EQ(vb_clock_open((dir / "missing").c_str()), nullptr);
}

TEST(BoardClock, DeadlineConversion) {
    struct Case {
        int64_t board_deadline, board_now, real_now;
        double speed;
        int64_t real_deadline;
    };
    const Case cases[] = {
        {10000 * kMs, 8000 * kMs, 100000 * kMs, 4.0, 100500 * kMs}, // 2 s of board time in 0.5 s
        {10000 * kMs, 8000 * kMs, 100000 * kMs, 1.0, 102000 * kMs},
        {10000 * kMs, 8000 * kMs, 100000 * kMs, 0.5, 104000 * kMs}, // slower than real time
        {8000 * kMs, 8000 * kMs, 100000 * kMs, 4.0, 100000 * kMs},  // now
        {7000 * kMs, 8000 * kMs, 100000 * kMs, 4.0, 100000 * kMs},  // already past
    };
    for (const Case& c : cases)
        EXPECT_EQ(vb_real_deadline_ns(c.board_deadline, c.board_now, c.real_now, c.speed), c.real_deadline);
    EXPECT_EQ(vb_real_duration_ns(1, 1000.0), 1); // never rounds a wait away
    EXPECT_EQ(vb_real_duration_ns(0, 1000.0), 0);
    EXPECT_EQ(vb_real_duration_ns(3000 * kMs, 100.0), 30 * kMs);
}

TEST(BoardClock, CondTimedwaitEndsAtTheBoardDeadline) {
    BoardAt board(100.0);
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;

    struct timeval now;
    plat_gettimeofday(&now);
    int64_t deadline_us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + 3000000; // 3 s of board time
    struct timespec deadline = {static_cast<time_t>(deadline_us / 1000000), static_cast<long>(deadline_us % 1000000) * 1000};
    int64_t real_start = mono_ns();
    pthread_mutex_lock(&m);
    int r;
    do {
        r = plat_cond_timedwait(&c, &m, &deadline);
    } while (r == 0); // spurious wake-ups
    pthread_mutex_unlock(&m);
    int64_t real_spent = mono_ns() - real_start;

    EXPECT_EQ(r, ETIMEDOUT);
    struct timeval after;
    plat_gettimeofday(&after);
    EXPECT_GE(static_cast<int64_t>(after.tv_sec) * 1000000 + after.tv_usec, deadline_us);
    EXPECT_LT(real_spent, 3000 * kMs); // not a wait in host time
}

TEST(BoardClock, SleepsLastTheirBoardTime) {
    BoardAt board(50.0);
    int64_t board_start = plat_mono_ms();
    int64_t real_start = mono_ns();
    EXPECT_EQ(plat_sleep_ms(2500), 0);
    EXPECT_GE(plat_mono_ms() - board_start, 2500);
    EXPECT_LT(mono_ns() - real_start, 2500 * kMs);

    struct timespec bad = {0, 1000000000L};
    EXPECT_EQ(plat_nanosleep(&bad), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Waits for one delivery of `sig` (blocked) for at most `real_ms`.
bool wait_signal(int sig, int real_ms) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    struct timespec limit = {real_ms / 1000, (real_ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &limit) == sig;
}

class BoardTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        sig = SIGRTMIN + 2;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    BoardAt board{50.0};
    int sig = 0;
    sigset_t old;
};

TEST_F(BoardTimer, PeriodicTimerIsScaled) {
    timer_t t;
    int64_t board_start = plat_mono_ms();
    ASSERT_EQ(plat_timer_create(1000, 2000, sig, &t), 0);
    struct itimerspec its;
    ASSERT_EQ(timer_gettime(t, &its), 0);
    EXPECT_EQ(its.it_interval.tv_sec, 0);
    EXPECT_EQ(its.it_interval.tv_nsec, 40 * kMs); // 2000 board ms at speed 50
    EXPECT_LE(vb_ns(its.it_value), 20 * kMs);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wait_signal(sig, 5000)) << "expiry " << i;
    EXPECT_GE(plat_mono_ms() - board_start, 1000 + 2 * 2000);
    EXPECT_EQ(plat_timer_delete(t), 0);
}

TEST_F(BoardTimer, OneShotTimerFiresOnce) {
    timer_t t;
    ASSERT_EQ(plat_timer_create(100, 0, sig, &t), 0);
    ASSERT_TRUE(wait_signal(sig, 5000));
    EXPECT_FALSE(wait_signal(sig, 200)); // 10 s of board time
    EXPECT_EQ(plat_timer_delete(t), 0);
}

// The board's side of held time, played by the test: board time stands
// where the test puts it, the waits table and the wake FIFOs are there.
struct HeldBoard {
    TempDir dir;
    FakeClock clock;
    BoardWaits* waits = nullptr;
    HeldBoard() : clock(dir / "clock", 10.0, 0, kWall) {
        waits = static_cast<BoardWaits*>(map_new_file(dir / "waits", sizeof(BoardWaits)));
        mkdir((dir / "wake").c_str(), 0755);
        for (int i = 0; i < VB_WAIT_SLOTS; ++i)
            mkfifo((dir / ("wake/" + std::to_string(i))).c_str(), 0600);
        __atomic_store_n(&waits->magic, VB_WAITS_MAGIC, __ATOMIC_RELEASE);
        hold(0, VB_CLOCK_HELD, 10.0);
        vb_set_dir(dir.path.c_str());
    }
    ~HeldBoard() { munmap(waits, sizeof(BoardWaits)); }
    // Board time stands at `board_ms` from now on.
    void hold(int64_t board_ms, uint32_t flags, double speed) {
        BoardClock* c = clock.c;
        __atomic_add_fetch(&c->seq, 1, __ATOMIC_SEQ_CST);
        c->speed = speed;
        c->mono_base_ns = mono_ns();
        c->board_base_ns = board_ms * kMs;
        c->rate = 0;
        c->limit_ns = INT64_MAX;
        c->flags = flags;
        __atomic_add_fetch(&c->seq, 1, __ATOMIC_SEQ_CST);
    }
    // The slot of a thread that waits for board time until `deadline_ms`,
    // looked for during at most `real_ms`; -1 when none comes.
    int registered(int64_t deadline_ms, int real_ms) {
        for (int64_t end = mono_ns() + real_ms * kMs; mono_ns() < end; usleep(1000)) {
            for (int i = 0; i < VB_WAIT_SLOTS; ++i) {
                const BoardWait& w = waits->slot[i];
                if (__atomic_load_n(&w.state, __ATOMIC_ACQUIRE) == 1 &&
                    __atomic_load_n(&w.deadline_ns, __ATOMIC_RELAXED) == deadline_ms * kMs)
                    return i;
            }
        }
        return -1;
    }
    // Moves board time to `board_ms` and wakes the wait of `slot` there.
    void wake(int slot, int64_t board_ms, uint32_t flags, double speed) {
        hold(board_ms, flags, speed);
        int fd = open((dir / ("wake/" + std::to_string(slot))).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "w", 1), 1);
        close(fd);
    }
};

// Held board time stands while the board waits for a program and runs at
// real speed while one works: a timer must fire when board time reaches its
// expiry, not after the host time its length takes at the speed asked for.
TEST(HeldBoardTimer, FiresWhenBoardTimeReachesItsExpiry) {
    const int sig = SIGRTMIN + 3;
    sigset_t set;
    sigset_t old;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    HeldBoard board;
    struct Case {
        const char* name;
        uint32_t flags;
        double speed;
    };
    const Case cases[] = {{"speed 10", VB_CLOCK_HELD, 10.0}, {"max", VB_CLOCK_HELD | VB_CLOCK_MAX, 1.0}};
    int64_t start_ms = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.hold(start_ms, c.flags, c.speed);
        timer_t t;
        ASSERT_EQ(plat_timer_create(1000, 2000, sig, &t), 0);
        int slot = board.registered(start_ms + 1000, 5000);
        ASSERT_GE(slot, 0) << "the timer waits for board time";
        // Board time stands: longer than the host time of 1 s at either speed.
        EXPECT_FALSE(wait_signal(sig, 1200));
        board.wake(slot, start_ms + 999, c.flags, c.speed);
        EXPECT_FALSE(wait_signal(sig, 200)) << "1 ms early";
        board.wake(slot, start_ms + 1000, c.flags, c.speed);
        ASSERT_TRUE(wait_signal(sig, 5000));
        EXPECT_EQ(plat_mono_ms(), start_ms + 1000);
        // The period counts from the expiry, in board time as well.
        slot = board.registered(start_ms + 3000, 5000);
        ASSERT_GE(slot, 0);
        EXPECT_FALSE(wait_signal(sig, 300));
        board.wake(slot, start_ms + 3000, c.flags, c.speed);
        ASSERT_TRUE(wait_signal(sig, 5000));
        // Deleted: the thread ends at once and gives its slot back.
        slot = board.registered(start_ms + 5000, 5000);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(plat_timer_delete(t), 0);
        EXPECT_EQ(__atomic_load_n(&board.waits->slot[slot].tid, __ATOMIC_ACQUIRE), 0);
        board.hold(start_ms + 5000, c.flags, c.speed);
        EXPECT_FALSE(wait_signal(sig, 300));
        start_ms += 10000;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace
