// Message-driver benchmarks on private keys (removed at the end):
//   BM_RawPingPong        baseline: msgsnd + msgrcv of a 20-byte body
//                         answered by an echo thread
//   BM_SysGetAVState      SysDrvGetAVState against the system-server
//                         stand-in's answers (lock, segment copy, queue)
//   BM_SysSetConfigData   a 164-byte Set through the client's region
//   BM_RawSend24          baseline: one-way msgsnd of 24 bytes, drained
//   BM_AlarmAxisTrigger   SendAlarmAxisTrigger through the alarm queue
// Compare each driver figure with its baseline of the same run.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "board/standins/sysserver.h"
#include "msg/alarm_msg_drv.h"
#include "msg/msg_util.h"
#include "msg/share_mem.h"
#include "msg/sys_msg_drv.h"

namespace {

int private_key(int n)
{
    return static_cast<int>(0x6E000000u | ((static_cast<unsigned>(getpid()) & 0xFFFFFu) << 4) | static_cast<unsigned>(n));
}

void remove_key(int key)
{
    int q = msgget(static_cast<key_t>(key), 0);
    if (q >= 0)
        msgctl(q, IPC_RMID, nullptr);
    int s = shmget(static_cast<key_t>(key), 0, 0);
    if (s >= 0)
        shmctl(s, IPC_RMID, nullptr);
}

struct Body20 {
    long type;
    char text[20];
};

void BM_RawPingPong(benchmark::State& state)
{
    int key = private_key(1);
    int q = msgget(static_cast<key_t>(key), IPC_CREAT | 0600);
    std::thread echo([q] {
        Body20 m;
        while (msgrcv(q, &m, sizeof m.text, 1, 0) >= 0) {
            if (m.text[0] == 'q')
                return;
            m.type = 6;
            msgsnd(q, &m, sizeof m.text, 0);
        }
    });
    Body20 m = {1, {}};
    for (auto _ : state) {
        m.type = 1;
        msgsnd(q, &m, sizeof m.text, 0);
        msgrcv(q, &m, sizeof m.text, 6, 0);
    }
    m.type = 1;
    m.text[0] = 'q';
    msgsnd(q, &m, sizeof m.text, 0);
    echo.join();
    remove_key(key);
}
BENCHMARK(BM_RawPingPong);

int64_t zero_now()
{
    return 0;
}

// The stand-in's answers on a private key, the driver opened as client 6.
struct SysFixture {
    int key = private_key(2);
    SysServerState state;
    std::thread server;
    SysFixture()
    {
        SysDrvInitKey(6, key);
        int qid = gSysMsgId, shm = ShareMemId();
        server = std::thread([this, qid, shm] { SysServerServe(qid, shm, state, zero_now, nullptr, nullptr); });
    }
    ~SysFixture()
    {
        SendSysQuitCmd();
        server.join();
        SysDrvExit();
        remove_key(key);
    }
};

void BM_SysGetAVState(benchmark::State& state)
{
    SysFixture f;
    int32_t av = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SysDrvGetAVState(&av, 4));
}
BENCHMARK(BM_SysGetAVState);

void BM_SysSetConfigData(benchmark::State& state)
{
    SysFixture f;
    uint8_t cfg[164] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(SysDrvSetConfigData(cfg, sizeof cfg));
}
BENCHMARK(BM_SysSetConfigData);

// A reader that drains a queue while the benchmark sends.
struct Drain {
    int q;
    std::atomic<bool> stop{false};
    std::thread t;
    explicit Drain(int qid) : q(qid), t([this] {
        char buf[64];
        while (!stop.load())
            if (msgrcv(q, buf, 32, 0, IPC_NOWAIT | MSG_NOERROR) < 0)
                usleep(50);
    }) {}
    ~Drain()
    {
        stop = true;
        t.join();
    }
};

void BM_RawSend24(benchmark::State& state)
{
    int key = private_key(3);
    int q = msgget(static_cast<key_t>(key), IPC_CREAT | 0600);
    {
        Drain d(q);
        struct {
            long type;
            char text[24];
        } m = {1, {}};
        for (auto _ : state)
            msgsnd(q, &m, sizeof m.text, 0);
    }
    state.SetItemsProcessed(state.iterations());
    remove_key(key);
}
BENCHMARK(BM_RawSend24);

void BM_AlarmAxisTrigger(benchmark::State& state)
{
    int key = private_key(4);
    AlarmDrvInitKey(6, key);
    {
        Drain d(AlarmGetQid());
        for (auto _ : state)
            benchmark::DoNotOptimize(SendAlarmAxisTrigger());
    }
    state.SetItemsProcessed(state.iterations());
    AlarmDrvExit();
    remove_key(key);
}
BENCHMARK(BM_AlarmAxisTrigger);

} // namespace

BENCHMARK_MAIN();
