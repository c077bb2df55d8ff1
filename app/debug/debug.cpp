// The factory test: the screen, its test loop with the step table, the
// start of its threads, the G-sensor and power-key threads. See debug.h.
#include "app/debug/debug.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "app/env_devices.h"
#include "app/key.h"
#include "app/main.h"
#include "app/record/enc.h"
#include "app/record/enc_axis.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "devices/interface.h"
#include "devices/lamps.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

DebugState g_debug;

namespace {

constexpr int kProcessNumber = 6;
constexpr int kKeyWaitMs = 500;
constexpr int kTransparencyFactory = 68;
constexpr int kSpeakerVolume = 4;

enum {
    PROMPT_START = 9,    // also the second of the speaker test
    PROMPT_PASSED = 8,   // a step passed; also the last of the speaker test
    PROMPT_SPEAKER1 = 23,
    PROMPT_SPEAKER3 = 38,
};

constexpr int kAccOn = 1;  // bits of the ignition states seen in step 0
constexpr int kAccOff = 2;
constexpr int kKeyPresses = 3;

// The factory test's classifier state: 3 s for a long press, combinations
// only C first. Its steps take short presses only.
KeyPressState s_keys = {&keyRulesFactory, 0, 0, 0, 0, 0, 0};

// A step passed: sync, prompt 8, 200 ms, the press count back to 0.
void passed(DebugLoopState& st, DebugPlan& p) {
    p.put(DOP_SYNC);
    p.put(DOP_PROMPT, PROMPT_PASSED);
    p.put(DOP_SLEEP, 200);
    st.count = 0;
}

// The same, then the next step.
void passed_next(DebugLoopState& st, DebugPlan& p) {
    passed(st, p);
    st.mode++;
    p.put(DOP_MODE, st.mode);
}

// Steps 1 to 3: three presses of the step's key. Step 1 shows the count
// before the press, steps 2 and 3 the count after it.
void key_press(DebugLoopState& st, DebugPlan& p, int index, int countBefore) {
    if (countBefore)
        p.put(DOP_KEY_TEXT, index, st.count);
    st.count++;
    if (!countBefore)
        p.put(DOP_KEY_TEXT, index, st.count);
    if (st.count < kKeyPresses)
        return;
    p.put(DOP_KEY_PASS, index);
    p.put(DOP_KEY_TEXT, index, DEBUG_KEY_OK);
    p.put(DOP_SLEEP, 500);
    passed_next(st, p);
}

// Step 4's D: the speaker test, prompts 23, 9, 38 and 8 a second apart.
void speaker_test(DebugLoopState& st, DebugPlan& p) {
    st.mode = DEBUG_STEP_SPEAKER;
    p.put(DOP_MODE, st.mode);
    p.put(DOP_PROMPT, PROMPT_PASSED);
    p.put(DOP_SLEEP, 300);
    p.put(DOP_SPEAKER);
    const int prompts[] = {PROMPT_SPEAKER1, PROMPT_START, PROMPT_SPEAKER3, PROMPT_PASSED};
    for (size_t i = 0; i < 4; ++i) {
        p.put(DOP_WATCHDOG);
        p.put(DOP_SYNC);
        p.put(DOP_PROMPT, prompts[i]);
        if (i < 3)
            p.put(DOP_SLEEP, 1000);
    }
    st.count = 0;
}

} // namespace

DebugPlan DebugAccReading(DebugLoopState& st, int accOn, int accOff) {
    DebugPlan p;
    if (st.mode != DEBUG_STEP_ACC || (!accOn && !accOff))
        return p;
    // Every conclusive reading counts, changed or not.
    if (accOn) {
        p.put(DOP_ACC, 1);
        st.count |= kAccOn;
        st.readings++;
    }
    if (accOff) {
        p.put(DOP_ACC, 0);
        st.count |= kAccOff;
        st.readings++;
    }
    if (st.count == (kAccOn | kAccOff) && st.readings > 2) {
        p.put(DOP_SLEEP, 500);
        st.mode = DEBUG_STEP_KEY1;
        p.put(DOP_MODE, st.mode);
        st.count = 0;
        st.readings = 0;
        p.put(DOP_SYNC);
        p.put(DOP_PROMPT, PROMPT_PASSED);
        p.put(DOP_SLEEP, 200);
    }
    return p;
}

DebugPlan DebugKeyStep(DebugLoopState& st, int key, int gpsState) {
    DebugPlan p;
    switch (st.mode) {
    case DEBUG_STEP_KEY1:
        if (key == KYR_KEY_B)
            key_press(st, p, 0, 1);
        break;
    case DEBUG_STEP_KEY2:
        if (key == KYR_KEY_D)
            key_press(st, p, 1, 0);
        break;
    case DEBUG_STEP_KEY3:
        if (key == KYR_KEY_C)
            key_press(st, p, 2, 0);
        break;
    case DEBUG_STEP_LED:
        if (key == KYR_KEY_D)
            speaker_test(st, p);
        break;
    case DEBUG_STEP_SPEAKER:
        if (key == KYR_KEY_D)
            passed_next(st, p);
        break;
    case DEBUG_STEP_GPS:
        if (key == KYR_KEY_D && gpsState > 0) {
            st.mode = DEBUG_STEP_MICOM;
            p.put(DOP_MODE, st.mode);
            p.put(DOP_SLEEP, 1000); // connected: the receiver's state is above 0
            passed(st, p);
        }
        break;
    case DEBUG_STEP_MICOM:
    case DEBUG_STEP_GSENSOR:
        if (key == KYR_KEY_D) {
            st.mode++;
            p.put(DOP_MODE, st.mode);
            passed(st, p);
        }
        break;
    default: // step 0 passes by the ignition, step 9 by the countdown
        break;
    }
    return p;
}

namespace {

void apply(EnvData* env, const DebugPlan& p) {
    for (size_t i = 0; i < p.n; ++i) {
        const DebugOp& op = p.op[i];
        switch (op.kind) {
        case DOP_SLEEP:
            KYR_waitMsecs(static_cast<unsigned>(op.a));
            break;
        case DOP_SYNC:
            plat_sync();
            break;
        case DOP_PROMPT:
            voice_normal_play_info(env, op.a);
            break;
        case DOP_WATCHDOG:
            WatchDocReset();
            break;
        case DOP_MODE:
            g_debug.TEST_MODE = op.a;
            break;
        case DOP_ACC:
            g_debug.s_fAcc = op.a;
            break;
        case DOP_KEY_TEXT:
            g_debug.keyString[op.a] = op.b;
            break;
        case DOP_KEY_PASS:
            g_debug.keyPass[op.a] = 1;
            break;
        case DOP_SPEAKER:
            if (env->cfg != nullptr) {
                env->cfg->speakerVolume = kSpeakerVolume;
                env->cfg->mute = 0;
            }
            break;
        }
    }
}

// One pass of the test loop: the key wait, step 0's ignition reading, the
// classifier, the step, the watchdog.
void loop_pass(EnvData* env, KeyRecord* snapshot, DebugLoopState& st) {
    int key = keyWaitEvent(env, snapshot, kKeyWaitMs);
    if (st.mode == DEBUG_STEP_ACC)
        apply(env, DebugAccReading(st, check_acc_gio_on(), check_acc_gio_off()));
    keyAttribute2(&s_keys, snapshot, &key);
    if (key != 0)
        apply(env, DebugKeyStep(st, key, g_debug.gps_state));
    WatchDocReset();
}

template <int (*Body)(EnvData*)>
void* thread_entry(void* env) {
    Body(static_cast<EnvData*>(env));
    return nullptr;
}

template <int (*Body)(EnvData*)>
int start_detached(pthread_t* id, EnvData* env) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int r = pthread_create(id, &attr, thread_entry<Body>, env);
    pthread_attr_destroy(&attr);
    return r == 0 ? 0 : -1;
}

constexpr const char* kAxisDevice = "/dev/input/event2";
constexpr uint16_t kEvAbs = 3;

} // namespace

int Init_debug_thread(EnvData* env) {
    hDebugDraw_Sem = MakeSem();
    int r = 0;
    r |= start_detached<factory::ledthread>(&env->workerThreads[1], env);
    r |= start_detached<factory::uithread>(&env->workerThreads[0], env);
    r |= start_detached<AxisInit>(&env->axisThread, env);
    r |= start_detached<key2thread>(&env->workerThreads[2], env);
    return r;
}

int Init_AVDebug(void) { return SysDrvInit(kProcessNumber); }

int AxisInit(EnvData* env) {
    const int fd = open(kAxisDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        plat_poll(&p, 1, -1);
        uint16_t type = 0, code = 0;
        int32_t value = 0;
        if (!AxisReadEvent(fd, &type, &code, &value) || type != kEvAbs || code > 2)
            continue;
        const int16_t v = static_cast<int16_t>(value & 0xffff);
        env->axis.update([code, v](AxisRecord& a) { (code == 0 ? a.x : code == 1 ? a.y : a.z) = v; });
    }
}

int key2thread(EnvData* env) {
    KeySysOpen(env);
    for (;;) {
        KeyRecord event{};
        if (KeySysWaitEvent(env, &event, -1) == KYR_KEY_POWER)
            g_rec.g_PowerSWBlock = event.value == 1 ? 1 : 0;
    }
}

int debugFxn(EnvData* env) {
    if (g_UI != nullptr)
        setOsdTransparency(g_UI, kTransparencyFactory);
    Init_debug_thread(env);
    clearOSD();
    Buffer_Handle osd = nullptr;
    if (env->hDisplay != nullptr && Display_get(env->hDisplay, &osd) >= 0 && Display_put(env->hDisplay, osd) >= 0)
        env->hOsdBuf = osd; // drawn in place, as record mode's overlay
    g_debug.uiDrawPause = 0;
    Init_AVDebug();
    if (env->hIr != nullptr) {
        pthread_mutex_lock(&gkeyConMutex);
        env->hIr->code = 0;
        pthread_mutex_unlock(&gkeyConMutex);
    }
    g_debug.TEST_MODE = DEBUG_STEP_ACC;
    if (env->cfg != nullptr) {
        env->cfg->speakerVolume = kSpeakerVolume;
        env->cfg->mute = 0;
    }
    LampPair_show(&LAMP_PAIR_A);
    voice_normal_play_info(env, PROMPT_START);

    KeyRecord snapshot{};
    DebugLoopState st;
    for (;;)
        loop_pass(env, &snapshot, st);
}
