// uibuttons - button widgets and the screen pattern of the menu screens.
#include "app/menus/uibuttons.h"

#include <array>

#include "app/main.h"
#include "devices/interface.h"
#include "gfx/Screen.h"

Png_Handle hPngBackgroundImg;

namespace {

struct ButtonSlot {
    Png_Handle png; // null: empty
    int x;
    int y;
    int visible;
};

std::array<ButtonSlot, UIBUTTONS_SLOTS> btns;
int buttonsCreated;

constexpr int kKeyWaitMs = 500;

ButtonSlot* loaded_slot(int slot) {
    if (slot < 0 || slot >= UIBUTTONS_SLOTS || btns[slot].png == nullptr)
        return nullptr;
    return &btns[slot];
}

int display_get(Display_Handle display, Buffer_Handle* buf) { return Display_get(display, buf) < 0 ? -1 : 0; }

// The front-key wait of every menu screen; the record goes into the
// environment's scratch record (or a private one when there is none).
int wait_key(EnvData* env, KeyRecord** record) {
    static KeyRecord spare;
    *record = env->keyScratch != nullptr ? env->keyScratch : &spare;
    return keyWaitEvent(env, *record, kKeyWaitMs);
}

} // namespace

// ---- buttons ------------------------------------------------------------

int UIButtons_createButtons(const IconEntry* table) {
    if (buttonsCreated++ > 0)
        return 0;
    btns.fill(ButtonSlot{});
    for (int i = 0; table != nullptr && table[i].path != nullptr && i < UIBUTTONS_SLOTS; ++i) {
        Png_Handle png = Png_create(table[i].path);
        if (png == nullptr)
            return -1;
        const IconCoords* c = table[i].coords;
        btns[i] = {png, c != nullptr ? c->x : 0, c != nullptr ? c->y : 0, table[i].visible};
    }
    return 0;
}

int UIButtons_deleteButtons(void) {
    if (buttonsCreated == 0)
        return 0;
    if (--buttonsCreated > 0)
        return 0;
    for (ButtonSlot& b : btns) {
        if (b.png == nullptr)
            break;
        Png_delete(b.png);
    }
    btns.fill(ButtonSlot{});
    return 0;
}

int UIButtons_drawButtons(Buffer_Handle buf) {
    for (const ButtonSlot& b : btns)
        if (b.png != nullptr && b.visible)
            Png_show(b.png, b.x, b.y, buf);
    return 0;
}

int UIButtons_pressButton(int slot, Buffer_Handle buf) {
    if (const ButtonSlot* b = loaded_slot(slot))
        Png_show(b->png, b->x, b->y, buf);
    return 0;
}

int UIButtons_changeButtons(int slot, const IconEntry* entry) {
    ButtonSlot* b = loaded_slot(slot);
    if (b == nullptr || entry == nullptr)
        return 0;
    if (entry->coords != nullptr) {
        b->x = entry->coords->x;
        b->y = entry->coords->y;
    }
    b->visible = entry->visible;
    return 0;
}

int UIButtons_created(void) { return buttonsCreated; }

Png_Handle UIButtons_picture(int slot) {
    const ButtonSlot* b = loaded_slot(slot);
    return b != nullptr ? b->png : nullptr;
}

int UIButtons_visible(int slot) {
    const ButtonSlot* b = loaded_slot(slot);
    return b != nullptr ? b->visible : 0;
}

// ---- the screen pattern ---------------------------------------------------

int uiDraw(MenuScreen* s, Buffer_Handle buf, EnvData*) {
    if (s->screenBuf == nullptr) {
        Png_show(hPngBackgroundImg, 0, 0, buf);
        Png_show(s->titleImg, s->desc->title->coords->x, s->desc->title->coords->y, buf);
    }
    UIButtons_drawButtons(buf);
    return 0;
}

int uiPressButton(MenuScreen* s, int slot, Display_Handle display, EnvData* env, int restore) {
    if (s->screenBuf != nullptr) {
        uiDraw(s, s->screenBuf, env);
        UIButtons_pressButton(slot, s->screenBuf);
        if (restore)
            uiDraw(s, s->screenBuf, env);
        return 0;
    }
    Buffer_Handle buf;
    if (display_get(display, &buf) < 0)
        return -1;
    uiDraw(s, buf, env);
    UIButtons_pressButton(slot, buf);
    if (Display_put(display, buf) < 0)
        return -1;
    if (!restore)
        return 0;
    if (display_get(display, &buf) < 0)
        return -1;
    uiDraw(s, buf, env);
    return Display_put(display, buf) < 0 ? -1 : 0;
}

int quitDemo(MenuScreen* s, Display_Handle display, EnvData*) {
    Buffer_Handle buf = s->screenBuf;
    if (buf == nullptr && display_get(display, &buf) < 0)
        return -1;
    BufferGfx_Dimensions dim;
    if (BufferGfx_getDimensions(buf, &dim) == 0)
        Screen_clear(buf, 0, 0, dim.width, dim.height);
    if (s->screenBuf == nullptr && Display_put(display, buf) < 0)
        return -1;
    return 0;
}

int MenuScreen_open(MenuScreen* s, EnvData* env) {
    const MenuScreenDesc* d = s->desc;
    if (UIButtons_createButtons(d->buttons) < 0)
        return -1;
    s->titleImg = Png_create(d->title->path);
    if (s->titleImg == nullptr && !d->titleOptional)
        return -1;
    if (hPngBackgroundImg == nullptr)
        hPngBackgroundImg = Png_create(BackgroundPicture.path);
    if (hPngBackgroundImg == nullptr)
        return -1;
    if (d->prepare != nullptr)
        d->prepare(s, env);
    Buffer_Handle buf;
    if (display_get(env->hDisplay, &buf) < 0)
        return -1;
    s->screenBuf = buf;
    Png_show(hPngBackgroundImg, 0, 0, buf);
    Png_show(s->titleImg, d->title->coords->x, d->title->coords->y, buf);
    uiDraw(s, buf, env);
    return Display_put(env->hDisplay, buf) < 0 ? -1 : 0;
}

int MenuScreen_waitKey(EnvData* env) {
    KeyRecord* record;
    return wait_key(env, &record);
}

int MenuScreen_nextKey(MenuScreen* s, EnvData* env) {
    KeyRecord* record;
    int key = wait_key(env, &record);
    keyAttribute2(&s->keys, record, &key);
    if (key == 0)
        WatchDocReset();
    return key;
}

int MenuScreen_keyLoop(MenuScreen* s, EnvData* env) {
    int done = 0;
    int r = s->desc->keyAction(s, 0, env->hDisplay, env, &done);
    while (r >= 0 && done == 0) {
        const int key = MenuScreen_nextKey(s, env);
        if (key != 0)
            r = s->desc->keyAction(s, key, env->hDisplay, env, &done);
    }
    if (r < 0)
        return -1;
    return done == 2 ? 2 : 0;
}

void MenuScreen_close(MenuScreen* s) {
    Png_delete(s->titleImg);
    s->titleImg = nullptr;
    UIButtons_deleteButtons();
    s->screenBuf = nullptr;
}

int MenuScreen_run(MenuScreen* s, EnvData* env) {
    int r = MenuScreen_open(s, env);
    if (r == 0)
        r = MenuScreen_keyLoop(s, env);
    MenuScreen_close(s);
    return r;
}
