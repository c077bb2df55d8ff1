// The record-mode keys: classification with the record-mode hold times and
// the actions of the four front keys.
#include "app/record/enc_keys.h"

#include <atomic>

#include "app/key.h"
#include "app/main.h"
#include "app/record/enc_io.h"
#include "app/record/enc_shutdown.h"
#include "app/record/state.h"
#include "app/system_conf.h"
#include "msg/KavriDrvMsg.h"
#include "msg/alarm_msg_drv.h"

namespace {

// The record screen's own classifier state (the record-mode rules of the
// one classifier: 1.5 s for a long press or a pair, 3 s for STOP/SLEEP).
KeyPressState s_keys = {&keyRulesRecord, 0, 0, 0, 0, 0, 0};

int real_force_record(void) { return SendAlarmForceRecTrigger(); }
int real_system_info(const AvSystemInfo* info) { return SetSystemInfoMsg(info); }
const EncKeyIo kRealKeyIo = {real_force_record, real_system_info};
std::atomic<const EncKeyIo*> s_keyIo{&kRealKeyIo};

const EncKeyIo& keyIo() { return *s_keyIo.load(); }

// Codes the record screen acts on.
constexpr int kManualClip = KYR_KEY_D;
constexpr int kMicrophone = KYR_KEY_C;
constexpr int kSpeaker = KYR_KEY_C + KYR_KEY_LONG;
constexpr int kSecurityLights = KYR_KEY_C_D;
constexpr int kPowerOff = KYR_KEY_B + KYR_KEY_LONG;

constexpr int kSpeakerOnVolume = 4; // a speaker switched on at volume 0 is heard
constexpr unsigned kPowerOffSleepMs = 50000; // the MICOM cuts the power meanwhile

// Each toggle below is ignored while the last change of its control is
// still unannounced (its flag set; the status thread clears it).
void toggle_microphone(EnvData* env) {
    SystemConfig* cfg = env->cfg;
    if (cfg == nullptr || g_rec.sUpdateVoiceRec != 0)
        return;
    cfg->sound = cfg->sound != 0 ? 0 : 1;
    AvSystemInfo info{};
    info.sound = static_cast<uint16_t>(cfg->sound);
    // A refused message leaves the setting changed here all the same.
    keyIo().systemInfo(&info);
    g_rec.sUpdateVoiceRec = 1;
}

void toggle_speaker(EnvData* env) {
    SystemConfig* cfg = env->cfg;
    if (cfg == nullptr || g_rec.sUpdateAudiovolum != 0)
        return;
    cfg->mute = cfg->mute != 0 ? 0 : 1;
    if (cfg->mute == 0 && cfg->speakerVolume == 0)
        cfg->speakerVolume = kSpeakerOnVolume;
    g_rec.sUpdateAudiovolum = 1;
}

void toggle_security_lights(EnvData* env) {
    if (g_rec.f_playsecled != 0)
        return;
    env->securityLed = env->securityLed != 0 ? 0 : 1;
    g_rec.f_playsecled = 1;
}

// Runs on the record screen's thread; the main loop stays here while the
// MICOM takes the power away.
void power_off(EnvData* env) {
    g_rec.s_KeyPowerDown = 1;
    DC_LowPower(env);
    recIo().micom(env, MC_POWER_KEY, 0);
    recIo().sleep_ms(kPowerOffSleepMs);
}

} // namespace

int EncKeyClassifyAt(const KeyRecord* snapshot, int* key, int64_t nowUs) {
    return keyAttribute2(&s_keys, snapshot, key, nowUs);
}

int EncKeyClassify(const KeyRecord* snapshot, int* key) { return keyAttribute2(&s_keys, snapshot, key); }

void EncKeyClassifyReset(void) { s_keys = KeyPressState{&keyRulesRecord, 0, 0, 0, 0, 0, 0}; }

const EncKeyIo* EncKeyIo_set(const EncKeyIo* io) { return s_keyIo.exchange(io != nullptr ? io : &kRealKeyIo); }

int keyAction(int code, Display_Handle, EnvData* env, int*) {
    switch (code) {
    case kManualClip:
        keyIo().forceRecord();
        break;
    case kMicrophone:
        toggle_microphone(env);
        break;
    case kSpeaker:
        toggle_speaker(env);
        break;
    case kSecurityLights:
        toggle_security_lights(env);
        break;
    case kPowerOff:
        power_off(env);
        break;
    default:
        // A short and long (the same number as C with B), B short, D long,
        // KEY_RECORD, the power-key codes: nothing in record mode.
        break;
    }
    return 0;
}
