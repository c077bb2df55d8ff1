// format_menu - the format question.
#include "app/menus/format_menu.h"

#include "app/main.h"
#include "app/menus/uibuttons.h"

namespace {

// Slots of the question's table.
enum {
    SLOT_YES_LIT = 2,
    SLOT_YES_PRESSED = 3,
    SLOT_NO_LIT = 5,
    SLOT_NO_PRESSED = 6,
};

int highlight(MenuScreen* s, EnvData* env) {
    const int slot = s->selection == FORMAT_MENU_YES ? SLOT_YES_LIT : SLOT_NO_LIT;
    return uiPressButton(s, slot, env->hDisplay, env, 0);
}

int leave(EnvData* env, int screen, int* done) {
    env->screen = screen;
    *done = 1;
    return 0;
}

const MenuScreenDesc kFormatMenuScreen = {
    "format_menu", DefaultFormatMenuIcon, &FormatTitle, 1, nullptr, formatMenuKeyAction,
};

} // namespace

MenuScreen g_formatMenuScreen = {&kFormatMenuScreen, FORMAT_MENU_NO, {&keyRulesMenu}, nullptr, nullptr};

int formatMenuKeyAction(MenuScreen* s, int key, Display_Handle, EnvData* env, int* done) {
    switch (key) {
    // Key 0 means the screen just opened: the selection is reset to No, so every visit starts on
    // No even if Yes was chosen last time.
    case 0:
        s->selection = FORMAT_MENU_NO;
        return highlight(s, env);
    case KYR_KEY_B:
    case KYR_KEY_C: // two items: back and forward are the same move
        // With only two answers, one toggle serves both keys: Yes (0) becomes No (1), and No
        // becomes Yes.
        s->selection = s->selection == FORMAT_MENU_YES ? FORMAT_MENU_NO : FORMAT_MENU_YES;
        return highlight(s, env);
    case KYR_KEY_D:
        if (s->selection == FORMAT_MENU_YES) {
            // The chosen answer's picture is shown pressed first; if drawing fails, -1 is returned
            // and the screen stays unchanged.
            if (uiPressButton(s, SLOT_YES_PRESSED, env->hDisplay, env, 1) < 0)
                return -1;
            return leave(env, SCREEN_FORMATTING, done);
        }
        if (uiPressButton(s, SLOT_NO_PRESSED, env->hDisplay, env, 1) < 0)
            return -1;
        return leave(env, SCREEN_SETTING, done);
    // Holding key B goes back to the settings like No, but no picture is pressed.
    case KYR_KEY_B + KYR_KEY_LONG:
        return leave(env, SCREEN_SETTING, done);
    case KYR_KEY_RECORD:
        return leave(env, SCREEN_ENCODE, done);
    default:
        return 0;
    }
}

int format_menuFxn(EnvData* env) { return MenuScreen_run(&g_formatMenuScreen, env); }
