// key.cpp - key readers, hand-over to the screens and press classification.
#include "app/key.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>

#include "app/main.h"
#include "devices/interface.h"
#include "platform/platform.h"

// Two reader threads each wait on epoll for their device, store the first event of every read into
// the environment under their own mutex, and signal the matching condition that screen-side
// consumers wait on. Front keys keep a stored/taken counter pair, so an event arriving between two
// waits is not lost. The system key uses the one-slot mailbox hSysKey, empty while its code is 0,
// and its reader blocks on a latch until KeySysOpen or KeySysRelease opens it. Press
// classification runs apart from this, on each screen's KeyPressState, turning downs, ups, repeats
// and time-out ticks into short, long or combination codes.
pthread_cond_t gkeyRunCond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t gkeyConMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gkeySysRunCond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t gkeySysConMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct KeyMapEntry {
    uint16_t linuxCode;
    int code;
};

// Searched front to back by _Kyr_key_map; KEY_SELECT and KEY_MENU yield the same controller code.
const std::array<KeyMapEntry, 28> s_keyMap = {{
    {KEY_ENTER, 0x2039},       {KEY_A, KYR_KEY_A},
    {KEY_B, KYR_KEY_B},        {KEY_C, KYR_KEY_C},
    {KEY_D, KYR_KEY_D},        {KEY_UP, KYR_KEY_UP},
    {KEY_LEFT, 0x302C},        {KEY_RIGHT, 0x302B},
    {KEY_DOWN, 0x301D},        {KEY_MUTE, 0x300D},
    {KEY_VOLUMEDOWN, 0x3011},  {KEY_VOLUMEUP, 0x3010},
    {KEY_POWER, KYR_KEY_POWER}, {KEY_PAUSE, 0x3169},
    {KEY_SLEEP, KYR_KEY_SLEEP}, {KEY_RECORD, KYR_KEY_RECORD},
    {KEY_REWIND, 0x3172},      {KEY_PLAY, 0x3175},
    {KEY_FASTFORWARD, 0x3174}, {KEY_OK, 0x302E},
    {KEY_SELECT, 0x300F},      {KEY_SUBTITLE, 0x30CB},
    {KEY_MODE, 0x20FF},        {KEY_CHANNELUP, 0x3020},
    {KEY_CHANNELDOWN, 0x3021}, {KEY_PREVIOUS, 0x3022},
    {KEY_STOP, KYR_KEY_STOP},  {KEY_MENU, 0x300F},
}};

// Front-key events stored so far and taken by the screen; guarded by
// gkeyConMutex.
uint64_t s_keyStored;
// An event is waiting exactly when the two counters differ; several stores before one take count
// as a single event whose data is the latest in hIr.
uint64_t s_keyTaken;

// Starts closed and shares the system key's mutex and condition, so the release broadcast also
// wakes a KeySysWaitEvent waiter, which finds the mailbox empty and waits again.
KeyLatch s_sysLatch = {&gkeySysConMutex, &gkeySysRunCond, 0};

const int kPollEvents = 6;

// Owns the poll instance of a reader (the device descriptor is not ours in
// the front reader, so only the poll instance is closed here).
class PollFd {
  public:
    explicit PollFd(int fd) : fd_(fd) {}
    // A failed epoll_create leaves -1 here, which is not closed.
    ~PollFd() {
        if (fd_ >= 0) close(fd_);
    }
    PollFd(const PollFd&) = delete;
    PollFd& operator=(const PollFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int poll_register(int ep, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

// Waits for the device and hands the first event of every read to `store`.
// Never returns.
[[noreturn]] void reader_loop(EnvData* env, int ep, int fd, void (*store)(EnvData*, const KeyInputEvent*)) {
    std::array<epoll_event, kPollEvents> ready{};
    for (;;) {
        // On an error or a signal interruption n is -1, so the inner loop is skipped and the wait
        // restarts.
        int n = epoll_wait(ep, ready.data(), kPollEvents, -1);
        for (int i = 0; i < n; i++) {
            if (ready[i].data.fd != fd) continue;
            std::array<KeyInputEvent, 2> events{};
            ssize_t got = read(fd, events.data(), sizeof(events));
            // Reads shorter than one whole event are dropped, as are non-blocking reads that fail;
            // a second event in the same read is never stored.
            if (got >= static_cast<ssize_t>(sizeof(KeyInputEvent))) store(env, &events[0]);
        }
    }
}

void fill_record(KeyRecord* rec, const KeyInputEvent* ev) {
    rec->code = ev->code;
    rec->value = ev->value;
    rec->sec = ev->sec;
    rec->usec = ev->usec;
}

// Absolute deadline `ms` from now, for plat_cond_timedwait.
timespec deadline_in(int ms) {
    timespec ts{};
    MiliSecFromNow(&ts, ms);
    return ts;
}

bool is_stop_key(int code) { return code == KYR_KEY_STOP || code == KYR_KEY_SLEEP; }

// C then D gives KYR_KEY_C_D; D then C does so only when bothOrders is set (menu and record rules,
// not factory). Any other pair gives 0, so a long two-key hold of an unknown pair reports nothing.
int combination(const KeyPressState* st) {
    const int a = st->firstKey, b = st->secondKey;
    const bool both = st->rules->bothOrders != 0;
    if ((a == KYR_KEY_C && b == KYR_KEY_D) || (both && a == KYR_KEY_D && b == KYR_KEY_C)) return KYR_KEY_C_D;
    if ((a == KYR_KEY_C && b == KYR_KEY_B) || (both && a == KYR_KEY_B && b == KYR_KEY_C)) return KYR_KEY_C_B;
    return 0;
}

// A time-out tick: reports a held key once its hold time has passed.
int press_tick(KeyPressState* st, int* key, int64_t nowUs) {
    // Example with keyRulesMenu: A goes down at 0 and a tick comes at 1.2 s; held is 1200000,
    // above longUs, so A + KYR_KEY_LONG is reported and pending cleared.
    if (!st->pending) return 1;
    const int64_t held = nowUs - st->downUs;
    const bool stop = is_stop_key(st->firstKey);
    // Stop keys are skipped at longUs and report only once held passes stopUs below.
    if (held > st->rules->longUs && !stop) {
        *key = st->second ? combination(st) : st->firstKey + KYR_KEY_LONG;
        st->pending = 0;
        st->second = 0;
    }
    if (held > st->rules->stopUs) {
        if (stop) *key = st->firstKey + KYR_KEY_LONG;
        st->firstKey = 0;
        st->pending = 0;
        // A second key left flagged here would pair with the next press.
        st->second = 0;
    }
    return 1;
}

int press_down(KeyPressState* st, int* key, int64_t nowUs) {
    // The power key bypasses the state and returns 1, so the screen acts on its press at once.
    if (*key == KYR_KEY_POWER) return 1;
    if (!st->pending) {
        st->pending = 1;
        st->firstKey = *key;
    } else {
        st->second = 1;
        st->secondKey = *key;
    }
    *key = 0;
    // Restarted at every key-down, so a second key restarts the hold time used for long presses
    // and combinations.
    st->downUs = nowUs;
    return 0;
}

int press_up(KeyPressState* st, int* key, int64_t nowUs) {
    st->upUs = nowUs;
    if (*key == KYR_KEY_POWER)
        *key = KYR_KEY_UP;
    else if (is_stop_key(*key) && st->firstKey == *key)
        *key = 0; // these two have no short press
    // With no pending press (already reported long, or its press discarded) the release reports
    // nothing; otherwise a short press reports the released key's code.
    if (!st->pending) *key = 0;
    st->pending = 0;
    st->second = 0;
    return 1;
}

} // namespace

int _Kyr_key_map(int linuxCode) {
    for (const KeyMapEntry& e : s_keyMap)
        if (e.linuxCode == linuxCode) return e.code;
    return linuxCode;
}

// ---- readers ----------------------------------------------------------------

void keyStoreEvent(EnvData* env, const KeyInputEvent* ev) {
    // Code 0 marks an empty record for the consumers, so it is never stored.
    if (ev->code == 0) return;
    pthread_mutex_lock(&gkeyConMutex);
    env->lastKey = _Kyr_key_map(ev->code);
    fill_record(env->hIr, ev);
    // Overwrites any event not yet taken; only the latest reaches the screen.
    s_keyStored++;
    pthread_cond_signal(&gkeyRunCond);
    pthread_mutex_unlock(&gkeyConMutex);
}

void KeySysStoreEvent(EnvData* env, const KeyInputEvent* ev) {
    if (ev->code == 0) return;
    pthread_mutex_lock(&gkeySysConMutex);
    env->lastSysKey = _Kyr_key_map(ev->code);
    // A second event before the consumer empties the mailbox is dropped there but still updates
    // lastSysKey, so a quick press and release keeps the press.
    if (env->hSysKey->code == 0) {
        fill_record(env->hSysKey, ev);
        pthread_cond_signal(&gkeySysRunCond);
    }
    pthread_mutex_unlock(&gkeySysConMutex);
}

int keyThrFxn(EnvData* env) {
    if (env == nullptr || env->hIr == nullptr) return -1;
    env->lastKey = 0;
    PollFd ep(epoll_create(kPollEvents));
    const int fd = env->hIr->fd;
    if (ep.get() < 0 || poll_register(ep.get(), fd) < 0) {
        perror("keyThrFxn");
        return -1;
    }
    // A waiter woken by this start-up signal finds the counters equal and waits again.
    pthread_mutex_lock(&gkeyConMutex);
    pthread_cond_signal(&gkeyRunCond);
    pthread_mutex_unlock(&gkeyConMutex);
    // Never returns on success; only the failure paths above return -1.
    reader_loop(env, ep.get(), fd, keyStoreEvent);
}

int KeySysThrFxnOn(EnvData* env, const char* device) {
    if (env == nullptr || env->hSysKey == nullptr) return -1;
    env->lastSysKey = 0;
    const int fd = open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror(device);
        return -1;
    }
    PollFd ep(epoll_create(kPollEvents));
    if (ep.get() < 0 || poll_register(ep.get(), fd) < 0) {
        perror("KeySysThrFxn");
        close(fd);
        return -1;
    }
    pthread_mutex_lock(&gkeySysConMutex);
    // The descriptor is owned by this thread from here; on the epoll failure above it was closed
    // instead.
    env->hSysKey->fd = fd;
    pthread_mutex_unlock(&gkeySysConMutex);
    // Events are taken only once the power-key consumer is running.
    KeyLatch_wait(&s_sysLatch);
    reader_loop(env, ep.get(), fd, KeySysStoreEvent);
}

int KeySysThrFxn(EnvData* env) { return KeySysThrFxnOn(env, "/dev/input/event1"); }

// ---- consumers --------------------------------------------------------------

int keyWaitEvent(EnvData* env, KeyRecord* scratch, int ms) {
    // Computed once, so wakeups that find nothing do not stretch the total wait beyond ms.
    const timespec deadline = deadline_in(ms);
    int key = 0;
    pthread_mutex_lock(&gkeyConMutex);
    while (s_keyTaken == s_keyStored) {
        if (plat_cond_timedwait(&gkeyRunCond, &gkeyConMutex, &deadline) == ETIMEDOUT) break;
    }
    if (s_keyTaken != s_keyStored) {
        // Taking catches up with every store since the last take at once.
        s_keyTaken = s_keyStored;
        key = env->lastKey;
        *scratch = *env->hIr;
        env->hIr->code = 0;
    }
    pthread_mutex_unlock(&gkeyConMutex);
    return key;
}

void keyDiscardPending(EnvData* env) {
    if (env->hIr == nullptr)
        return;
    Ir_fflush(env->hIr);
    pthread_mutex_lock(&gkeyConMutex);
    // Events the reader stored before this point become invisible to keyWaitEvent; one stored
    // after it is still delivered.
    s_keyTaken = s_keyStored;
    env->hIr->code = 0;
    pthread_mutex_unlock(&gkeyConMutex);
}

void KeyLatch_wait(KeyLatch* latch) {
    pthread_mutex_lock(latch->mutex);
    while (!latch->open) pthread_cond_wait(latch->cond, latch->mutex);
    pthread_mutex_unlock(latch->mutex);
}

void KeyLatch_release(KeyLatch* latch) {
    pthread_mutex_lock(latch->mutex);
    latch->open = 1;
    pthread_cond_broadcast(latch->cond);
    pthread_mutex_unlock(latch->mutex);
}

void KeySysRelease(void) { KeyLatch_release(&s_sysLatch); }

int KeySysWaitEvent(EnvData* env, KeyRecord* out, int ms) {
    // A negative ms still yields a deadline, unused because that branch waits without limit.
    const timespec deadline = deadline_in(ms < 0 ? 0 : ms);
    int key = 0;
    pthread_mutex_lock(&gkeySysConMutex);
    while (env->hSysKey->code == 0) {
        if (ms < 0)
            pthread_cond_wait(&gkeySysRunCond, &gkeySysConMutex);
        else if (plat_cond_timedwait(&gkeySysRunCond, &gkeySysConMutex, &deadline) == ETIMEDOUT)
            break;
    }
    if (env->hSysKey->code != 0) {
        *out = *env->hSysKey;
        // Mapped from the copied record rather than lastSysKey, so the code matches out even if
        // later events changed lastSysKey.
        key = _Kyr_key_map(out->code);
        // Emptying the mailbox lets KeySysStoreEvent fill it with the next event.
        env->hSysKey->code = 0;
    }
    pthread_mutex_unlock(&gkeySysConMutex);
    return key;
}

void KeySysOpen(EnvData* env) {
    if (env->hSysKey != nullptr) {
        pthread_mutex_lock(&gkeySysConMutex);
        // Discards an event left in the mailbox, which would otherwise reach the new consumer as
        // its first.
        env->hSysKey->code = 0;
        pthread_mutex_unlock(&gkeySysConMutex);
    }
    KeySysRelease();
}

// ---- press classification -------------------------------------------------

const KeyPressRules keyRulesMenu = {1000000, 5000000, 1};
// Record mode reports long presses after 1.5 s and stop keys after 3 s; factory test waits 3 s and
// 5 s and accepts combinations only in the order C first.
const KeyPressRules keyRulesRecord = {1500000, 3000000, 1};
const KeyPressRules keyRulesFactory = {3000000, 5000000, 0};

int keyAttribute2(KeyPressState* st, const KeyRecord* record, int* key, int64_t nowUs) {
    if (*key == 0) return press_tick(st, key, nowUs);
    switch (record->value) {
    case 1:
        return press_down(st, key, nowUs);
    case 0:
        return press_up(st, key, nowUs);
    default:
        // An auto-repeat is not a new press: it only times the held key.
        // Passed on, it would reach the screen as a string of short presses
        // and, arriving faster than the screen's wait, starve the ticks that
        // detect long presses and combinations.
        *key = 0;
        press_tick(st, key, nowUs);
        // Returns 1 only when the tick produced a long or combination code.
        return *key != 0;
    }
}

int keyAttribute2(KeyPressState* st, const KeyRecord* record, int* key) {
    // Milliseconds times 1000, so 1500 ms becomes 1500000 µs, matching the units of longUs and
    // stopUs.
    return keyAttribute2(st, record, key, plat_mono_ms() * 1000);
}
