/*
 * Unit tests for helpers in devices/interface.h: parsing a digits-only number, adding milliseconds
 * to a timeval as a timespec, POSIX timers that raise a real-time signal, and finding a process by
 * its exact name. The timer test counts deliveries in an atomic bumped by the handler and polls
 * it, and the lookup test forks a renamed child and waits on a pipe.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "devices/interface.h"

TEST(Interface, WhichNumberAcceptsDigitsOnly) {
    struct {
        const char* text;
        int want;
    } cases[] = {{"123", 123}, {"0", 0}, {"", 0}, {"12a", -1}, {"self", -1}, {"-1", -1}, {" 1", -1}, {"2147483647", 2147483647}, {"2147483648", -1}, {"99999999999", -1}};
    // An empty text yields 0 while a sign, space or letter yields -1; 2147483648 is one past
    // INT_MAX, so it and longer digit runs give -1 too.
    for (auto& c : cases) EXPECT_EQ(which_number(c.text), c.want) << '"' << c.text << '"';
}

TEST(Interface, MiliSecFromTimeCarriesIntoSeconds) {
    struct {
        long sec, usec;
        int ms;
        long wantSec, wantNsec;
    } cases[] = {
        {10, 700000, 500, 11, 200000000},
        {10, 0, 50, 10, 50000000},
        {10, 999999, 1000, 11, 999999000},
        {0, 500000, 2000, 2, 500000000},
    };
    for (auto& c : cases) {
        struct timeval now = {c.sec, c.usec};
        struct timespec d;
        // Microseconds become nanoseconds and carry into seconds: 700000 us plus 500 ms is 1.2 s,
        // so 10 s becomes 11 s and 200000000 ns.
        MiliSecFromTime(&now, &d, c.ms);
        EXPECT_EQ(d.tv_sec, c.wantSec);
        EXPECT_EQ(d.tv_nsec, c.wantNsec);
    }
}

namespace {
std::atomic<int> s_fired;
void on_timer(int) { s_fired++; }

// Waits up to `limit` for the count to reach `n`.
bool wait_fired(int n, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (s_fired < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s_fired >= n;
}
} // namespace

TEST(Interface, TimersFireOnceOrPeriodically) {
    const int sig = SIGRTMIN + 3;
    signal(sig, on_timer);

    s_fired = 0;
    // The last argument picks a one-shot (0) or periodic (1) timer, as the expected counts below
    // show.
    timer_t once = KYR_Create_timer(100, 2000, sig, 0);
    ASSERT_NE(once, nullptr);
    ASSERT_TRUE(wait_fired(1, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s_fired, 1) << "a one-shot timer fired again";
    EXPECT_EQ(KYR_Delete_timer(once, 0), nullptr);

    s_fired = 0;
    timer_t periodic = KYR_Create_timer(20, 30, sig, 1);
    ASSERT_NE(periodic, nullptr);
    EXPECT_TRUE(wait_fired(4, std::chrono::seconds(3)));
    KYR_Delete_timer(periodic, 0);
    int after = s_fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // One delivery may already be pending when the timer is deleted, so at most one more is
    // allowed.
    EXPECT_LE(s_fired - after, 1) << "a deleted timer kept firing";
    EXPECT_EQ(KYR_Delete_timer(nullptr, 0), nullptr);
    signal(sig, SIG_DFL);
}

// A child renames itself; the lookup must find exactly that process and
// nothing for a name no process has.
TEST(Interface, ProcessLookupByExactName) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char name[16];
        // PR_SET_NAME keeps at most 15 characters, so the pid is cut to five digits; the parent
        // builds the same text from the pid that fork returned.
        snprintf(name, sizeof name, "dvrt%d", static_cast<int>(getpid() % 100000));
        prctl(PR_SET_NAME, name);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has renamed itself, so the lookup cannot see the old name.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    char name[16];
    snprintf(name, sizeof name, "dvrt%d", static_cast<int>(child % 100000));
    EXPECT_EQ(proc2pid(name), child);
    EXPECT_EQ(get_pid_from_proc_by_name(name), child);
    name[strlen(name) - 1] = '\0'; // a leading part of the name is not the name
    EXPECT_NE(get_pid_from_proc_by_name(name), child);
    kill(child, SIGKILL); // our own child only
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}
