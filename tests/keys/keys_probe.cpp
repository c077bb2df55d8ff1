// keys_probe - a test program for the virtual board: runs the two key
// readers and a screen-like consumer of each, and reports in the trace
// every code the menu classifier delivers and every system-key event. The
// board test installs it in place of dvrctl. Refuses to run outside a
// board sandbox.
#include <pthread.h>
#include <stdlib.h>

#include "app/key.h"
#include "app/main.h"
#include "board/proto.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {

void* front_reader(void* env) {
    keyThrFxn(static_cast<EnvData*>(env));
    vb_trace("\"kind\":\"log\",\"program\":\"keys_probe\",\"msg\":\"front reader failed\"");
    return nullptr;
}

void* sys_reader(void* env) {
    KeySysThrFxn(static_cast<EnvData*>(env));
    vb_trace("\"kind\":\"log\",\"program\":\"keys_probe\",\"msg\":\"system reader failed\"");
    return nullptr;
}

// The power-key consumer: opens the reader's latch, then takes every event.
void* sys_consumer(void* arg) {
    EnvData* env = static_cast<EnvData*>(arg);
    KeySysRelease();
    for (;;) {
        KeyRecord rec{};
        const int code = KeySysWaitEvent(env, &rec, -1);
        vb_tracef("\"kind\":\"log\",\"program\":\"keys_probe\",\"msg\":\"sys 0x%x %d\"", code, rec.value);
    }
    return nullptr;
}

void start(void* (*fn)(void*), EnvData* env) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, env) == 0) pthread_detach(t);
}

} // namespace

int main() {
    plat_init("keys_probe");
    EnvData* env = KYR_GetEnvData();
    env->hIr = Ir_create(&Ir_Attrs_DEFAULT);
    env->hSysKey = static_cast<KeyRecord*>(calloc(1, sizeof(KeyRecord)));
    if (env->hIr == nullptr || env->hSysKey == nullptr) return 1;
    start(front_reader, env);
    start(sys_reader, env);
    start(sys_consumer, env);
    vb_trace("\"kind\":\"log\",\"program\":\"keys_probe\",\"msg\":\"ready\"");
    // The screens' loop: a 500 ms wait, the classifier on every pass.
    KeyPressState state{&keyRulesMenu};
    KeyRecord scratch{};
    for (;;) {
        int key = keyWaitEvent(env, &scratch, 500);
        keyAttribute2(&state, &scratch, &key);
        if (key != 0) vb_tracef("\"kind\":\"log\",\"program\":\"keys_probe\",\"msg\":\"key 0x%x\"", key);
        WatchDocReset();
    }
}
