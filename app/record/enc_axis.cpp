// The G-sensor thread of record mode. See enc_axis.h.
#include "app/record/enc_axis.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_io.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "msg/alarm_msg_drv.h"
#include "msg/share_mem.h"
#include "platform/platform.h"

// clang-format off
const std::array<uint16_t, AXIS_LEVELS * 3> global_sensitive_drv = {
    255, 255, 255, // 0
    357, 375, 375, // 1 (x is 357)
    312, 312, 312, // 2
    250, 250, 250, // 3
    187, 187, 187, // 4
    125, 125, 125, // 5
    100, 100, 100, // 6
    87, 87, 87,    // 7
    75, 75, 75,    // 8
    62, 62, 62,    // 9
    50, 50, 50,    // 10
};
// The parking limits are far smaller than the driving ones at every level from 1 up, so a parked
// unit fires on much weaker swings; row 0 holds 255 in both tables.
const std::array<uint16_t, AXIS_LEVELS * 3> global_sensitive_park = {
    255, 255, 255, // 0
    32, 32, 32,    // 1
    30, 30, 30,    // 2
    27, 27, 27,    // 3
    25, 25, 25,    // 4
    22, 22, 22,    // 5
    20, 20, 20,    // 6
    17, 17, 17,    // 7
    16, 16, 16,    // 8
    15, 15, 15,    // 9
    13, 13, 13,    // 10
};
// clang-format on

namespace {

constexpr const char* kDevice = "/dev/input/event2";
constexpr const char* kLogs[3] = {"/mnt/mmc/setting/x-axis.txt", "/mnt/mmc/setting/y-axis.txt",
                                  "/mnt/mmc/setting/z-axis.txt"};
constexpr int kEventSize = 16; // two 32-bit time words, type, code, value
constexpr int kEvAbs = 3;
constexpr unsigned kPerSampleMs = 10;
constexpr unsigned kPauseMs = 1000;
constexpr int kChecksAfter = 5; // k > 5: 120 events in the rings

} // namespace

AxisThresholds AxisThresholdsFor(int parking, int level) {
    // Clamps the level into the table: 12 reads row 10 and -3 reads row 0.
    const int l = level < 0 ? 0 : level >= AXIS_LEVELS ? AXIS_LEVELS - 1 : level;
    const auto& t = parking ? global_sensitive_park : global_sensitive_drv;
    // Each row holds three entries, so level 3 starts at index 9 and gives the driving limits 250,
    // 250, 250.
    const size_t i = static_cast<size_t>(l) * 3;
    return AxisThresholds{t[i], t[i + 1], t[i + 2]};
}

int16_t axis_mean(const int16_t* values, int n) {
    if (values == nullptr || n <= 0)
        return 0;
    // The sum wraps in 16 bits: 30000 and 10000 add to -25536, so their mean comes out as -12768.
    int16_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = static_cast<int16_t>(sum + values[i]);
    return static_cast<int16_t>(sum / n);
}

int axis_check_threadhold(const int16_t* v, int n, uint16_t t, FILE* log) {
    if (v == nullptr || n <= 0)
        return 0;
    // Starting at the opposite extremes lets the first smoothed value set both bounds.
    int16_t max = -32768, min = 32767;
    for (int i = 0; i < n; ++i) {
        // Each value is paired with its successor through axis_mean; the last one wraps round to
        // the first in int arithmetic. With n = 20, s[19] = (v[19] + v[0]) / 2.
        const int16_t s = i < n - 1 ? axis_mean(&v[i], 2) : static_cast<int16_t>((v[n - 1] + v[0]) / 2);
        if (log != nullptr)
            fprintf(log, "%d ", s);
        if (s > max)
            max = s;
        if (s < min)
            min = s;
    }
    // For example, a max of 200 and a min of -100 give 300, which exceeds the driving level-3
    // limit of 250, so the result is 1.
    return static_cast<int16_t>(max - min) > t ? 1 : 0;
}

void AxisStore(AxisHistory& h, int code, int32_t value) {
    // An event with a code other than 0, 1 or 2 changes no axis, but it still writes the current
    // values into the rings and advances j.
    const int16_t v = static_cast<int16_t>(value & 0xffff);
    if (code == 0)
        h.x = v;
    else if (code == 1)
        h.y = v;
    else if (code == 2)
        h.z = v;
    const size_t j = static_cast<size_t>(h.j);
    h.rx[j] = h.x;
    h.ry[j] = h.y;
    h.rz[j] = h.z;
    // The three rings share j. Every 20 stores j returns to 0 and k grows by one; k is never
    // reset.
    if (++h.j == AXIS_RING) {
        h.j = 0;
        h.k++;
    }
}

int AxisCheck(const AxisHistory& h, const AxisThresholds& t, FILE* const logs[3]) {
    // No check runs until the rings have wrapped six times, which is 120 stored events.
    if (h.k <= kChecksAfter)
        return 0;
    // The || stops at the first axis that fires, so on that pass the later axes' logs get nothing.
    return axis_check_threadhold(h.rx.data(), AXIS_RING, t.x, logs[0]) ||
           axis_check_threadhold(h.ry.data(), AXIS_RING, t.y, logs[1]) ||
           axis_check_threadhold(h.rz.data(), AXIS_RING, t.z, logs[2]);
}

int AxisEmptyCount(int e, int readOk, const AxisHistory& h) {
    // This counts consecutive empty passes. The cap at 1000000 keeps the count from growing
    // further.
    if (!readOk || (h.x == 0 && h.y == 0 && h.z == 0))
        return e < 1000000 ? e + 1 : e;
    return 0;
}

AxisStartAction AxisStartCheck(int e, int armed) {
    if (!armed)
        return AXIS_START_KEEP;
    // Once armed, a count of 101 or more restarts, 100 keeps the check armed, and anything lower
    // disarms it. A restart therefore needs the count already at 100 while armed, followed by one
    // more empty pass.
    if (e > 100)
        return AXIS_START_RESTART;
    return e <= 99 ? AXIS_START_DISARM : AXIS_START_KEEP; // at 100 the check stays armed
}

void AxisPublish(int shm, const AxisSample& sample, const AxisPosition& position) {
    const uint16_t taken = 1;
    // The flag starts at 1, so a slot counts as free only when the read stores 0 there.
    uint16_t flag = 1;
    ShareMemReadUser(shm, AXIS_SLOT1_FLAG, &flag, sizeof flag);
    if (flag == 0) {
        // The data is written before the flag, so a consumer that sees the flag at 1 finds the
        // data already in place.
        ShareMemWriteUser(shm, AXIS_SLOT1_DATA, &sample, sizeof sample);
        ShareMemWriteUser(shm, AXIS_SLOT1_FLAG, &taken, sizeof taken);
    }
    // Resetting the flag keeps slot 1's 0 from deciding slot 2.
    flag = 1;
    ShareMemReadUser(shm, AXIS_SLOT2_FLAG, &flag, sizeof flag);
    if (flag == 0) {
        ShareMemWriteUser(shm, AXIS_SLOT2_DATA, &position, sizeof position);
        ShareMemWriteUser(shm, AXIS_SLOT2_FLAG, &taken, sizeof taken);
    }
}

namespace {

AxisThresholds current_thresholds(const EnvData* env) {
    const int parking = g_rec.parking_mode;
    int level = 0;
    // Without a configuration the level stays 0, which reads the 255 limits.
    if (env->cfg != nullptr)
        level = parking ? env->cfg->sensitivityPark : env->cfg->sensitivityDrive;
    return AxisThresholdsFor(parking, level);
}

void publish(EnvData* env, const AxisHistory& h) {
    const SupplyRecord s = env->battery.load();
    // The supply goes out in tenths: 12 volts and 6 tenths give 126.
    const AxisSample sample{h.x, h.y, h.z, static_cast<int16_t>(s.volts * 10 + s.tenths)};
    const GpsData fix = env->gpsFix.load();
    // Value-initialising the position leaves its padding bytes zero.
    AxisPosition pos{};
    pos.latitude = static_cast<float>(fix.latitude);
    pos.longitude = static_cast<float>(fix.longitude);
    pos.speedKmh = fix.speedKmh;
    pos.x = h.x;
    pos.y = h.y;
    pos.z = h.z;
    AxisPublish(env->shmUserId, sample, pos);
}

// The logs of the smoothed values, when "setaxislog.dat" asked for them.
struct AxisLogs {
    FILE* f[3] = {nullptr, nullptr, nullptr};
    // The files are opened only when g_AXIS_Log is 1. A failed fopen leaves a null entry, which
    // the check treats as no log.
    AxisLogs() {
        if (g_AXIS_Log != 1)
            return;
        for (int i = 0; i < 3; ++i)
            f[i] = fopen(kLogs[i], "w+");
    }
    ~AxisLogs() {
        for (FILE* p : f)
            if (p != nullptr)
                fclose(p);
    }
    // Copying is deleted so that two destructors can never close the same FILE.
    AxisLogs(const AxisLogs&) = delete;
    AxisLogs& operator=(const AxisLogs&) = delete;
};

// One input event; false for a short or failed read.

} // namespace

int AxisReadEvent(int fd, uint16_t* type, uint16_t* code, int32_t* value) {
    unsigned char raw[kEventSize];
    if (read(fd, raw, sizeof raw) != kEventSize)
        return 0;
    // The fields sit at byte offsets 8, 10 and 12 of the event. memcpy reads them in host byte
    // order without assuming any alignment.
    memcpy(type, raw + 8, 2);
    memcpy(code, raw + 10, 2);
    memcpy(value, raw + 12, 4);
    return 1;
}

int Axisthread(EnvData* env) {
    AxisLogs logs;
    // When the open fails, the function returns -1 before the start gate, so the thread never
    // waits there.
    const int fd = open(kDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    AxisThresholds t = current_thresholds(env);
    Pause_test(hPauseProcess);
    const RecordIo& io = recIo();
    AxisHistory h;
    int e = 0;
    for (;;) {
        // While paused, the start check still runs about once a second with the empty count
        // unchanged.
        if (g_rec.axisPause) {
            io.sleep_ms(kPauseMs);
        } else {
            t = current_thresholds(env); // a mode or setting change counts at once
            struct pollfd p = {fd, POLLIN, 0};
            // This waits without a time-out until the device has input.
            plat_poll(&p, 1, -1);
            uint16_t type = 0, code = 0;
            int32_t value = 0;
            const bool ok = AxisReadEvent(fd, &type, &code, &value) != 0;
            // Only absolute-axis events are stored. Any other event that is read successfully
            // still passes the empty-count update below.
            if (ok && type == kEvAbs) {
                AxisStore(h, code, value);
                env->axis.store(AxisRecord{h.x, h.y, h.z});
                publish(env, h);
                io.sleep_ms(kPerSampleMs);
                if (AxisCheck(h, t, logs.f))
                    SendAlarmAxisTrigger();
            }
            e = AxisEmptyCount(e, ok, h);
        }
        switch (AxisStartCheck(e, g_rec.f_checkAxisData)) {
        case AXIS_START_RESTART:
            // halt runs only if the reboot command returns.
            io.shell("reboot");
            io.shell("halt");
            break;
        case AXIS_START_DISARM:
            g_rec.f_checkAxisData = 0;
            break;
        case AXIS_START_KEEP:
            break;
        }
    }
}
