// format_menu.h - the format question: Yes opens the formatting screen,
// No (or key B held) returns to the settings with their changes, KEY_RECORD
// goes to record mode without saving them. It always opens on No.
#pragma once

#include "platform/dmai.h"

struct EnvData;
struct MenuScreen;

enum { FORMAT_MENU_YES = 0, FORMAT_MENU_NO = 1 };

// The screen function (screen 12): 0 with the next screen chosen, or -1.
int format_menuFxn(EnvData* env);
// The screen's reaction to one classified key (0: just opened).
int formatMenuKeyAction(MenuScreen* s, int key, Display_Handle display, EnvData* env, int* done);

// The screen's state: `selection` is Yes or No.
extern MenuScreen g_formatMenuScreen;
