// setup.h - the settings screen: six tiles (speaker, privacy, resolution,
// parking, shock, format) over the configuration record in memory; key D
// changes the selected tile's value, key D held saves and leaves for
// record mode, the format tile opens the format question.
#pragma once

#include "platform/dmai.h"

struct EnvData;
struct MenuScreen;
struct SystemConfig;

// Settings items, in the order the selection moves over them.
enum {
    SETTING_ITEM_SPEAKER = 0,
    SETTING_ITEM_PRIVACY = 1,
    SETTING_ITEM_RESOLUTION = 2,
    SETTING_ITEM_PARKING = 3,
    SETTING_ITEM_SHOCK = 4,
    SETTING_ITEM_FORMAT = 5,
    SETTING_ITEM_COUNT = 6,
};

// The screen function (screen 11): 0 towards the format question, 2 saved
// and towards record mode, -1 on failure.
int settingFxn(EnvData* env);
// Makes exactly the normal picture of each tile's current value visible.
// Does nothing without `cfg`.
void uiUpdateResource(EnvData* env);
// The screen's reaction to one classified key (0: just opened).
int settingKeyAction(MenuScreen* s, int key, Display_Handle display, EnvData* env, int* done);
// The normal-picture slot of an item's current value; -1 when the value
// has no picture (the item is then neither shown changed nor lit).
int settingValueSlot(const SystemConfig* cfg, int item);
// Key D on an item: its next value (the format item changes nothing).
void settingNextValue(SystemConfig* cfg, int item);

// The screen's state: `selection` is the selected item.
extern MenuScreen g_settingScreen;
