// setup - the settings screen. Changes go to the configuration record in
// memory only; they reach the NAND and the card when the screen is left
// with key D held.
#include "app/menus/setup.h"

#include <stdio.h>

#include "app/cfg_export.h"
#include "app/main.h"
#include "app/menus/uibuttons.h"
#include "app/system_conf.h"
#include "platform/platform.h"

namespace {

// One tile: where its pictures go and the normal-picture slots of all its
// values (the highlighted and pressed pictures follow each).
struct SettingTile {
    const IconCoords* coords;
    int slots[10];
    int slotCount;
};

const SettingTile kTiles[SETTING_ITEM_COUNT] = {
    {&speakerIconCoords, {4, 7, 10, 13, 16}, 5},
    {&privacyIconCoords, {19, 22}, 2},
    {&resolutionIconCoords, {25, 28, 31}, 3},
    {&parkingIconCoords, {34, 37, 40}, 3},
    {&shockIconCoords, {43, 46, 49, 52, 55, 58, 61, 64, 67, 70}, 10},
    {&formatIconCoords, {SETTING_SLOT_FORMAT}, 1},
};

constexpr int kHighlight = 1; // slot offsets from a value's normal picture
constexpr int kPressed = 2;

// 1..n -> first + 3 (v - 1); anything else has no picture.
int step_slot(int value, int n, int first) { return value >= 1 && value <= n ? first + 3 * (value - 1) : -1; }

// Value v -> v + 1, from `last` back to `first`.
int32_t cycle(int32_t v, int32_t first, int32_t last) { return v >= last ? first : v + 1; }

int highlight(MenuScreen* s, EnvData* env, int item) {
    const int slot = settingValueSlot(env->cfg, item);
    return slot < 0 ? 0 : uiPressButton(s, slot + kHighlight, env->hDisplay, env, 0);
}

// Key D on a value tile: the next value, its picture shown pressed, then lit.
int change_item(MenuScreen* s, EnvData* env, int item) {
    SystemConfig* cfg = env->cfg;
    if (item == SETTING_ITEM_SPEAKER)
        printf("speaker=%d, pCfg->mute=%d\n", cfg->speakerVolume, cfg->mute);
    settingNextValue(cfg, item);
    uiUpdateResource(env);
    const int slot = settingValueSlot(cfg, item);
    if (slot < 0)
        return 0;
    if (uiPressButton(s, slot + kPressed, env->hDisplay, env, 1) < 0)
        return -1;
    return uiPressButton(s, slot + kHighlight, env->hDisplay, env, 0);
}

// Key D on the format tile: nothing is saved; the format question decides.
int open_format_question(MenuScreen* s, EnvData* env, int* done) {
    const int slot = SETTING_SLOT_FORMAT;
    if (uiPressButton(s, slot + kPressed, env->hDisplay, env, 1) < 0 ||
        uiPressButton(s, slot + kHighlight, env->hDisplay, env, 0) < 0)
        return -1;
    env->screen = SCREEN_FORMAT_MENU;
    *done = 1;
    return 0;
}

// Key D held: the changes are committed and record mode follows.
int save_and_leave(MenuScreen* s, EnvData* env, int* done) {
    if (uiPressButton(s, SETTING_SLOT_BACK + 1, env->hDisplay, env, 1) < 0)
        return -1;
    systemcfgsavetmp(env);
    systemcfgsave(env);
    env->screen = SCREEN_ENCODE;
    quitDemo(s, env->hDisplay, env);
    *done = 2;
    return 0;
}

void prepare(MenuScreen*, EnvData* env) { uiUpdateResource(env); }

const MenuScreenDesc kSettingScreen = {
    "setting", DefaultsettingIcon, &SettingTitle, 0, prepare, settingKeyAction,
};

} // namespace

MenuScreen g_settingScreen = {&kSettingScreen, SETTING_ITEM_SPEAKER, {&keyRulesMenu}, nullptr, nullptr};

int settingValueSlot(const SystemConfig* cfg, int item) {
    switch (item) {
    case SETTING_ITEM_SPEAKER:
        return cfg->mute != 0 ? SETTING_SLOT_SPEAKER_OFF : step_slot(cfg->speakerVolume, 4, SETTING_SLOT_SPEAKER_1);
    case SETTING_ITEM_PRIVACY:
        return cfg->sound != 0 ? SETTING_SLOT_PRIVACY_ON : SETTING_SLOT_PRIVACY_OFF;
    case SETTING_ITEM_RESOLUTION:
        return step_slot(cfg->resolution, 3, SETTING_SLOT_RESOLUTION_480P);
    case SETTING_ITEM_PARKING:
        switch (cfg->parking) {
        case 0:
            return SETTING_SLOT_PARKING_OFF;
        case 1:
            return SETTING_SLOT_PARKING_SHOCK;
        case 2:
            return SETTING_SLOT_PARKING_MOTION;
        default:
            return -1;
        }
    case SETTING_ITEM_SHOCK:
        return step_slot(cfg->sensitivityDrive, 10, SETTING_SLOT_SHOCK_1);
    case SETTING_ITEM_FORMAT:
        return SETTING_SLOT_FORMAT;
    default:
        return -1;
    }
}

void settingNextValue(SystemConfig* cfg, int item) {
    switch (item) {
    case SETTING_ITEM_SPEAKER:
        // 1, 2, 3, 4, off, 1
        if (cfg->mute == 1) {
            cfg->mute = 0;
            cfg->speakerVolume = 1;
        } else if (++cfg->speakerVolume > 4) {
            cfg->mute = 1;
            cfg->speakerVolume = 0;
        } else {
            cfg->mute = 0;
        }
        break;
    case SETTING_ITEM_PRIVACY:
        cfg->sound ^= 1;
        break;
    case SETTING_ITEM_RESOLUTION:
        cfg->resolution = cycle(cfg->resolution, 1, 3);
        break;
    case SETTING_ITEM_PARKING:
        cfg->parking = cycle(cfg->parking, 0, 2);
        cfg->autoParking = cfg->parking != 0 ? 1 : 0;
        break;
    case SETTING_ITEM_SHOCK:
        cfg->sensitivityDrive = cycle(cfg->sensitivityDrive, 1, 10);
        break;
    default:
        break;
    }
}

void uiUpdateResource(EnvData* env) {
    if (env->cfg == nullptr)
        return;
    for (int item = 0; item < SETTING_ITEM_COUNT; ++item) {
        const SettingTile& t = kTiles[item];
        const int shown = settingValueSlot(env->cfg, item);
        if (shown < 0)
            continue; // a value without a picture leaves the tile as it was
        for (int i = 0; i < t.slotCount; ++i) {
            const IconEntry change = {nullptr, t.coords, t.slots[i] == shown ? 1 : 0};
            UIButtons_changeButtons(t.slots[i], &change);
        }
    }
}

int settingKeyAction(MenuScreen* s, int key, Display_Handle, EnvData* env, int* done) {
    if (env->cfg == nullptr)
        return -1;
    int& item = s->selection;
    switch (key) {
    case 0:
        return highlight(s, env, item);
    case KYR_KEY_B:
        item = item == 0 ? SETTING_ITEM_COUNT - 1 : item - 1;
        return highlight(s, env, item);
    case KYR_KEY_C:
        item = item == SETTING_ITEM_COUNT - 1 ? 0 : item + 1;
        return highlight(s, env, item);
    case KYR_KEY_D:
        if (item == SETTING_ITEM_FORMAT)
            return open_format_question(s, env, done);
        return change_item(s, env, item);
    case KYR_KEY_D + KYR_KEY_LONG:
        return save_and_leave(s, env, done);
    default:
        return 0;
    }
}

int settingFxn(EnvData* env) {
    const int r = MenuScreen_run(&g_settingScreen, env);
    plat_sync();
    return r;
}
