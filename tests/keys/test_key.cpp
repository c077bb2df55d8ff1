/*
 * Unit tests for the key path. They cover the press classifier keyAttribute2 under the menu,
 * record and factory rules, the Linux-to-screen code map, the reader-to-screen hand-over with its
 * discard, the one-slot system-key mailbox, KeyLatch, and both reader threads fed through a pipe
 * and a FIFO. Each Case runs on a fresh KeyPressState, so a pending press carries over only
 * between steps of one case. The steps give board time in milliseconds, and run passes it to the
 * classifier multiplied by 1000. Tests whose detached threads may outlive them keep the data those
 * threads use in statics.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/key.h"
#include "app/main.h"

namespace {

// One step of a key sequence: an event (Linux code and value) or, with
// code 0, the screen's time-out tick; `want` is what the screen receives.
struct Step {
    // Time of the step in board ms; the classifier receives it as ms * 1000.
    int64_t ms;
    int code;
    // Linux input values: 1 press, 0 release, 2 auto-repeat.
    int value;
    // The code left in `key` after the step; 0 means the screen receives nothing.
    int want;
};
// A step with this code carries no event: `key` stays 0, as after a wait that timed out.
const int TICK = 0;

// A named script for one rule set; the name only labels failure messages.
struct Case {
    const char* name;
    const KeyPressRules* rules;
    std::vector<Step> steps;
};

// A fresh state per case, so nothing pending leaks from one case into the next.
void run(const Case& c) {
    KeyPressState st{c.rules};
    for (const Step& s : c.steps) {
        KeyRecord rec{};
        rec.code = static_cast<uint16_t>(s.code);
        rec.value = s.value;
        // An event starts as its mapped code and the classifier may replace or clear it; a tick
        // starts at 0.
        int key = s.code == TICK ? 0 : _Kyr_key_map(s.code);
        // Example, "D tapped 300 ms": the press at 0 is absorbed (key 0, return 0), and the
        // release at 300 ms, passed as 300000, leaves D's short code 0x30044.
        int ret = keyAttribute2(&st, &rec, &key, s.ms * 1000);
        EXPECT_EQ(key, s.want) << c.name << " at " << s.ms << " ms";
        // A press is absorbed into the pending press (except the power key).
        if (s.code != TICK && s.value == 1) {
            // Only presses are checked. The power key comes back with 1 and keeps its code; every
            // other press comes back with 0.
            EXPECT_EQ(ret, s.code == KEY_POWER ? 1 : 0) << c.name;
        }
    }
}

// Menu rules as these cases expect them. A hold delivers its long code at the first tick or repeat
// strictly after 1 s: B's 0x30042 becomes 0x30052 at 1500 but not at 1000. A pair delivers its
// combined code strictly after 1 s from the later key: 1020 gives nothing, 1100 gives it. STOP and
// SLEEP have no short press, and STOP reports only after more than 5 s. Power passes at press. An
// unmapped code comes through at release. A release with no press gives nothing.
const Case kMenuCases[] = {
    {"D tapped 300 ms", &keyRulesMenu, {{0, KEY_D, 1, 0}, {300, KEY_D, 0, 0x30044}}},
    {"B held 1.5 s",
     &keyRulesMenu,
     {{0, KEY_B, 1, 0}, {500, TICK, 0, 0}, {1000, TICK, 0, 0}, {1500, TICK, 0, 0x30052}, {1500, KEY_B, 0, 0}}},
    {"STOP held 3 s",
     &keyRulesMenu,
     {{0, KEY_STOP, 1, 0}, {1500, TICK, 0, 0}, {2500, TICK, 0, 0}, {3000, KEY_STOP, 0, 0}}},
    {"STOP held 6 s",
     &keyRulesMenu,
     {{0, KEY_STOP, 1, 0},
      {4500, TICK, 0, 0},
      {5000, TICK, 0, 0},
      {5500, TICK, 0, 0x3186},
      {6000, TICK, 0, 0},
      {6000, KEY_STOP, 0, 0}}},
    {"SLEEP tapped has no short press", &keyRulesMenu, {{0, KEY_SLEEP, 1, 0}, {200, KEY_SLEEP, 0, 0}}},
    {"C and D held 1.2 s",
     &keyRulesMenu,
     {{0, KEY_C, 1, 0},
      {20, KEY_D, 1, 0},
      {520, TICK, 0, 0},
      {1020, TICK, 0, 0},
      {1100, TICK, 0, 0x30085},
      {1200, KEY_C, 0, 0},
      {1210, KEY_D, 0, 0}}},
    {"D and C held 1.2 s",
     &keyRulesMenu,
     {{0, KEY_D, 1, 0}, {20, KEY_C, 1, 0}, {1100, TICK, 0, 0x30085}, {1200, KEY_D, 0, 0}, {1210, KEY_C, 0, 0}}},
    {"C and D released after 0.5 s",
     &keyRulesMenu,
     {{0, KEY_C, 1, 0}, {20, KEY_D, 1, 0}, {500, KEY_D, 0, 0x30044}, {510, KEY_C, 0, 0}}},
    {"B and C held", &keyRulesMenu, {{0, KEY_B, 1, 0}, {20, KEY_C, 1, 0}, {1100, TICK, 0, 0x30051}}},
    {"B and D held: no combination",
     &keyRulesMenu,
     {{0, KEY_B, 1, 0}, {20, KEY_D, 1, 0}, {1100, TICK, 0, 0}, {1200, KEY_B, 0, 0}, {1210, KEY_D, 0, 0}}},
    {"power passes at press", &keyRulesMenu, {{0, KEY_POWER, 1, 0x300C}, {2000, TICK, 0, 0}, {2100, KEY_POWER, 0, 0}}},
    {"unknown code unchanged", &keyRulesMenu, {{0, 2, 1, 0}, {200, 2, 0, 2}}},
    {"stray release", &keyRulesMenu, {{0, KEY_D, 0, 0}}},
    {"repeats time the held key",
     &keyRulesMenu,
     {{0, KEY_B, 1, 0}, {250, KEY_B, 2, 0}, {283, KEY_B, 2, 0}, {1000, KEY_B, 2, 0}, {1033, KEY_B, 2, 0x30052},
      {1066, KEY_B, 2, 0}, {1200, KEY_B, 0, 0}}},
    {"repeats before a short release", &keyRulesMenu, {{0, KEY_D, 1, 0}, {250, KEY_D, 2, 0}, {400, KEY_D, 0, 0x30044}}},
    // A STOP press ended by its 5 s report leaves no second key behind to
    // pair with the next press.
    {"second key cleared with STOP",
     &keyRulesMenu,
     {{0, KEY_STOP, 1, 0}, {10, KEY_C, 1, 0}, {5100, TICK, 0, 0x3186}, {5200, KEY_C, 0, 0}, {5300, KEY_STOP, 0, 0},
      {6000, KEY_D, 1, 0}, {7100, TICK, 0, 0x30054}}},
};

// Record rules: a hold up to at least 1.2 s still counts as short at release, the long code comes
// only after more than 1.5 s, combinations also need more than 1.5 s, and STOP reports after more
// than 3 s.
const Case kRecordCases[] = {
    {"C held 1.2 s is short", &keyRulesRecord, {{0, KEY_C, 1, 0}, {1000, TICK, 0, 0}, {1200, KEY_C, 0, 0x30043}}},
    {"C held 2 s is long",
     &keyRulesRecord,
     {{0, KEY_C, 1, 0}, {1500, TICK, 0, 0}, {1600, TICK, 0, 0x30053}, {2000, KEY_C, 0, 0}}},
    {"C and D need 1.5 s",
     &keyRulesRecord,
     {{0, KEY_D, 1, 0}, {10, KEY_C, 1, 0}, {1010, TICK, 0, 0}, {1600, TICK, 0, 0x30085}}},
    {"STOP reported after 3 s",
     &keyRulesRecord,
     {{0, KEY_STOP, 1, 0}, {2000, TICK, 0, 0}, {3000, TICK, 0, 0}, {3100, TICK, 0, 0x3186}, {3500, KEY_STOP, 0, 0}}},
};

// Factory rules: short up to 2 s, long only after more than 3 s. Only C followed by D or by B
// combine, and the reversed orders give nothing. STOP reports after more than 5 s.
const Case kFactoryCases[] = {
    {"B held 2 s is short", &keyRulesFactory, {{0, KEY_B, 1, 0}, {1500, TICK, 0, 0}, {2000, KEY_B, 0, 0x30042}}},
    {"B held 3.5 s is long", &keyRulesFactory, {{0, KEY_B, 1, 0}, {3000, TICK, 0, 0}, {3500, TICK, 0, 0x30052}}},
    {"C then D", &keyRulesFactory, {{0, KEY_C, 1, 0}, {10, KEY_D, 1, 0}, {3100, TICK, 0, 0x30085}}},
    {"C then B", &keyRulesFactory, {{0, KEY_C, 1, 0}, {10, KEY_B, 1, 0}, {3100, TICK, 0, 0x30051}}},
    {"D then C gives nothing",
     &keyRulesFactory,
     {{0, KEY_D, 1, 0}, {10, KEY_C, 1, 0}, {3100, TICK, 0, 0}, {3200, KEY_D, 0, 0}, {3210, KEY_C, 0, 0}}},
    {"B then C gives nothing", &keyRulesFactory, {{0, KEY_B, 1, 0}, {10, KEY_C, 1, 0}, {3100, TICK, 0, 0}}},
    {"STOP after 5 s", &keyRulesFactory, {{0, KEY_STOP, 1, 0}, {5000, TICK, 0, 0}, {5100, TICK, 0, 0x3186}}},
};

TEST(KeyClassifier, MenuVariant) {
    for (const Case& c : kMenuCases) run(c);
}

TEST(KeyClassifier, RecordVariant) {
    for (const Case& c : kRecordCases) run(c);
}

TEST(KeyClassifier, FactoryVariant) {
    for (const Case& c : kFactoryCases) run(c);
}

// Two states with different rules are interleaved; each one's pending press is kept apart from the
// other's.
TEST(KeyClassifier, EachScreenKeepsItsOwnPendingPress) {
    KeyPressState menu{&keyRulesMenu}, record{&keyRulesRecord};
    // Both records keep code 0; the classifier works from `key` and the value.
    KeyRecord down{}, up{};
    down.value = 1;
    int key = KYR_KEY_B;
    keyAttribute2(&menu, &down, &key, 0);
    key = KYR_KEY_D;
    keyAttribute2(&record, &down, &key, 100000);
    key = KYR_KEY_D;
    // D pressed at 100 ms and released at 300 ms under the record rules: the release returns 1 and
    // leaves D's short code.
    EXPECT_EQ(keyAttribute2(&record, &up, &key, 300000), 1);
    EXPECT_EQ(key, KYR_KEY_D);
    key = 0;
    // B, pending in the menu state since 0, is still timed from its own press: 1.1 s later it
    // becomes long, whatever the record state did meanwhile.
    keyAttribute2(&menu, &up, &key, 1100000);
    EXPECT_EQ(key, KYR_KEY_B + KYR_KEY_LONG);
}

// Every mapped Linux code and its screen code. KEY_SELECT and KEY_MENU share 0x300F, and codes
// outside the map (2, 0, 999) pass unchanged.
TEST(KeyMap, EveryCode) {
    const struct {
        int linuxCode, code;
    } table[] = {
        {KEY_ENTER, 0x2039},     {KEY_A, 0x30041},         {KEY_B, 0x30042},       {KEY_C, 0x30043},
        {KEY_D, 0x30044},        {KEY_UP, 0x301C},         {KEY_LEFT, 0x302C},     {KEY_RIGHT, 0x302B},
        {KEY_DOWN, 0x301D},      {KEY_MUTE, 0x300D},       {KEY_VOLUMEDOWN, 0x3011}, {KEY_VOLUMEUP, 0x3010},
        {KEY_POWER, 0x300C},     {KEY_PAUSE, 0x3169},      {KEY_SLEEP, 0x3026},    {KEY_RECORD, 0x3177},
        {KEY_REWIND, 0x3172},    {KEY_PLAY, 0x3175},       {KEY_FASTFORWARD, 0x3174}, {KEY_OK, 0x302E},
        {KEY_SELECT, 0x300F},    {KEY_SUBTITLE, 0x30CB},   {KEY_MODE, 0x20FF},     {KEY_CHANNELUP, 0x3020},
        {KEY_CHANNELDOWN, 0x3021}, {KEY_PREVIOUS, 0x3022}, {KEY_STOP, 0x3176},     {KEY_MENU, 0x300F},
        {2, 2},                  {0, 0},                   {999, 999},
    };
    for (auto& e : table) EXPECT_EQ(_Kyr_key_map(e.linuxCode), e.code) << e.linuxCode;
}

// A fake input event with a fixed 7 s 250 µs time stamp, so a test can check that the time is
// copied.
KeyInputEvent event(int code, int value) {
    KeyInputEvent ev{};
    ev.sec = 7;
    ev.usec = 250;
    ev.type = EV_KEY;
    ev.code = static_cast<uint16_t>(code);
    ev.value = value;
    return ev;
}

// The front reader's hand-over: a release stored while the screen was not
// waiting still reaches its next wait (a bare signal would be lost), and
// only the latest of several events is delivered.
TEST(KeyHandover, EventBetweenWaitsIsNotLost) {
    // Only hIr is set; the hand-over needs no device for these calls.
    KeyRecord ir{}, scratch{};
    EnvData env{};
    env.hIr = &ir;
    KeyInputEvent press = event(KEY_D, 1), release = event(KEY_D, 0), syn = event(0, 0);
    keyStoreEvent(&env, &press);
    keyStoreEvent(&env, &release);
    // The code-0 sync event after the release does not replace it: the wait still sees D with
    // value 0.
    keyStoreEvent(&env, &syn);
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 20), KYR_KEY_D);
    EXPECT_EQ(scratch.code, KEY_D);
    EXPECT_EQ(scratch.value, 0);
    EXPECT_EQ(scratch.sec, 7);
    EXPECT_EQ(scratch.usec, 250);
    // A marker value that a time-out must leave alone.
    scratch.value = 5;
    // The stored event was taken by the first wait, so this one times out after 20 ms and returns
    // 0.
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 20), 0);
    EXPECT_EQ(scratch.value, 5); // a time-out leaves the copy alone
}

// Keys pressed while the player ran are dropped: those handed over and
// not yet taken, and those still waiting in the device.
TEST(KeyHandover, DiscardDropsHandedOverAndQueuedEvents) {
    // A non-blocking pipe stands in for the device; reading it when empty returns -1 instead of
    // blocking.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    KeyRecord ir{}, scratch{};
    ir.fd = fds[0];
    EnvData env{};
    env.hIr = &ir;
    KeyInputEvent press = event(KEY_B, 1), queued = event(KEY_C, 1);
    keyStoreEvent(&env, &press);
    // A C press left unread in the device, as if it arrived while the player ran.
    ASSERT_EQ(write(fds[1], &queued, sizeof queued), static_cast<ssize_t>(sizeof queued));
    keyDiscardPending(&env);
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 20), 0);
    // The discard also clears the handed-over code in the record.
    EXPECT_EQ(ir.code, 0);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), -1) << "the device is empty";
    // Events after the discard arrive as usual.
    KeyInputEvent release = event(KEY_B, 0);
    keyStoreEvent(&env, &release);
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 20), KYR_KEY_B);
    close(fds[0]);
    close(fds[1]);
}

// The mailbox holds one event. A second store while it is full only updates lastSysKey, and the
// press stays queued.
TEST(KeyHandover, SystemMailboxHoldsOneEvent) {
    KeyRecord sys{}, out{};
    EnvData env{};
    env.hSysKey = &sys;
    KeyInputEvent press = event(KEY_POWER, 1), release = event(KEY_POWER, 0);
    KeySysStoreEvent(&env, &press);
    KeySysStoreEvent(&env, &release); // mailbox full: only the code is kept
    EXPECT_EQ(env.lastSysKey, KYR_KEY_POWER);
    EXPECT_EQ(KeySysWaitEvent(&env, &out, 20), KYR_KEY_POWER);
    EXPECT_EQ(out.value, 1);
    // Taking the event empties the slot (code 0), so the next wait times out and returns 0.
    EXPECT_EQ(sys.code, 0);
    EXPECT_EQ(KeySysWaitEvent(&env, &out, 20), 0);
    // With the slot empty again, a new release is queued in full, value included.
    KeySysStoreEvent(&env, &release);
    EXPECT_EQ(KeySysWaitEvent(&env, &out, 20), KYR_KEY_POWER);
    EXPECT_EQ(out.value, 0);
}

// A latch with a waiter thread that is left behind (not joined) if the
// latch never opens, so a failing test ends instead of hanging.
struct LatchProbe {
    // A mutex and condition for this latch alone, so the tests don't share state through it.
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    KeyLatch latch{&m, &c, 0};
    std::promise<void> passed;

    // The promise can be fulfilled only once, so each probe serves one waiter. The thread uses
    // `this`, so the probe must outlive it, which is why the tests make their probes static.
    std::future<void> start_waiter() {
        std::future<void> f = passed.get_future();
        std::thread([this] {
            KeyLatch_wait(&latch);
            passed.set_value();
        }).detach();
        return f;
    }
};

// Opening the latch before anyone waits must still let the later waiter
// through; a bare condition signal would leave it blocked.
TEST(KeyLatch, ReleaseBeforeWaitIsKept) {
    // Static so the detached waiter still has a valid probe if the wait below fails and the test
    // returns.
    static LatchProbe p;
    KeyLatch_release(&p.latch);
    std::future<void> f = p.start_waiter();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(KeyLatch, WaiterBlocksUntilReleased) {
    static LatchProbe p;
    std::future<void> f = p.start_waiter();
    // 50 ms without a release must not let the waiter through.
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    KeyLatch_release(&p.latch);
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A scratch directory for the system reader's FIFO.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/test_keys.XXXXXX";
        // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory.
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        // Only event1 is removed, so rmdir succeeds only if the test created nothing else there.
        unlink(file("event1").c_str());
        rmdir(path_.c_str());
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The key event and a code-0 sync event, written in one call, as a device reports a key.
void write_event(int fd, int code, int value) {
    KeyInputEvent evs[2] = {event(code, value), event(0, 0)};
    ASSERT_EQ(write(fd, evs, sizeof(evs)), static_cast<ssize_t>(sizeof(evs)));
}

// The reader threads end with the process, so their records are static.
TEST(KeyReaders, ThreadsDeliverDeviceEvents) {
    static KeyRecord ir{}, sys{};
    static EnvData env{};
    // Static so the FIFO's directory exists for as long as the detached system reader may use it.
    static TempDir dir;
    int front[2];
    ASSERT_EQ(pipe(front), 0);
    ir.fd = front[0];
    env.hIr = &ir;
    env.hSysKey = &sys;
    const std::string sysDev = dir.file("event1");
    ASSERT_EQ(mkfifo(sysDev.c_str(), 0600), 0);
    // The lambdas below capture nothing, so they can convert to a thread function pointer. They
    // reach the path through this static, which outlives the test.
    static std::string sysPath = sysDev;

    // The power-key consumer is ready before the reader starts.
    KeySysRelease();
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr, [](void* e) -> void* {
                      keyThrFxn(static_cast<EnvData*>(e));
                      return nullptr;
                  },
                  &env),
              0);
    pthread_detach(t);
    ASSERT_EQ(pthread_create(
                  &t, nullptr, [](void* e) -> void* {
                      KeySysThrFxnOn(static_cast<EnvData*>(e), sysPath.c_str());
                      return nullptr;
                  },
                  &env),
              0);
    pthread_detach(t);

    KeyRecord scratch{};
    write_event(front[1], KEY_B, 1);
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 5000), KYR_KEY_B);
    EXPECT_EQ(scratch.value, 1);
    // Code 2 is not in the map, so the screen receives 2 itself.
    write_event(front[1], 2, 0);
    EXPECT_EQ(keyWaitEvent(&env, &scratch, 5000), 2);

    // O_RDWR keeps this open from blocking until the reader has the FIFO open.
    int sysFd = open(sysDev.c_str(), O_RDWR);
    ASSERT_GE(sysFd, 0);
    write_event(sysFd, KEY_POWER, 1);
    KeyRecord out{};
    EXPECT_EQ(KeySysWaitEvent(&env, &out, 5000), KYR_KEY_POWER);
    EXPECT_EQ(out.value, 1);
    write_event(sysFd, KEY_POWER, 0);
    // -1 waits without a time limit.
    EXPECT_EQ(KeySysWaitEvent(&env, &out, -1), KYR_KEY_POWER);
    EXPECT_EQ(out.value, 0);
}

// Each reader returns -1 at once when it has no record or cannot open its device.
TEST(KeyReaders, RefuseToStartWithoutRecordOrDevice) {
    EnvData env{};
    EXPECT_EQ(keyThrFxn(nullptr), -1);
    EXPECT_EQ(keyThrFxn(&env), -1);
    // hSysKey is still unset here, so the record check fails before any open.
    EXPECT_EQ(KeySysThrFxnOn(&env, "/nonexistent"), -1);
    KeyRecord sys{};
    env.hSysKey = &sys;
    EXPECT_EQ(KeySysThrFxnOn(&env, "/nonexistent/event1"), -1);
}

} // namespace
