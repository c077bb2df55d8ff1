// uibuttons - button widgets and the screen pattern of the menu screens.
#include "app/menus/uibuttons.h"

#include <array>

#include "app/main.h"
#include "devices/interface.h"
#include "gfx/Screen.h"

// The background picture shared by all screens. MenuScreen_open loads it only while it is null,
// and nothing here frees it, so later visits and other screens reuse the same picture.
Png_Handle hPngBackgroundImg;

namespace {

// One button of the open screen. A null png marks the slot as empty, and every function here skips
// empty slots.
struct ButtonSlot {
    Png_Handle png; // null: empty
    int x;
    int y;
    int visible;
};

// Slot i holds entry i of the table passed to UIButtons_createButtons. buttonsCreated counts
// creations not yet deleted, so nested create and delete calls share one set of pictures.
std::array<ButtonSlot, UIBUTTONS_SLOTS> btns;
int buttonsCreated;

constexpr int kKeyWaitMs = 500;
constexpr int kOpeningPasses = 2; // one per buffer of the display

// Every slot-taking function goes through this check. Any int, including kNoButton (-1) or a
// number past the table, then yields null instead of indexing the array.
ButtonSlot* loaded_slot(int slot) {
    if (slot < 0 || slot >= UIBUTTONS_SLOTS || btns[slot].png == nullptr)
        return nullptr;
    return &btns[slot];
}

// Any negative Display_get result becomes -1, so callers only test for below zero.
int display_get(Display_Handle display, Buffer_Handle* buf) { return Display_get(display, buf) < 0 ? -1 : 0; }

// The front-key wait of every menu screen; the record goes into the
// environment's scratch record (or a private one when there is none).
int wait_key(EnvData* env, KeyRecord** record) {
    // Static so the pointer handed back through `record` stays valid after the return. It is used
    // only when the environment has no scratch record.
    static KeyRecord spare;
    *record = env->keyScratch != nullptr ? env->keyScratch : &spare;
    return keyWaitEvent(env, *record, kKeyWaitMs);
}

} // namespace

// ---- buttons ------------------------------------------------------------

int UIButtons_createButtons(const IconEntry* table) {
    // The post-increment makes only the first call load. For example, with create, create, delete,
    // delete: the second create returns 0 untouched, the first delete only brings the count to 1,
    // and the second delete frees.
    if (buttonsCreated++ > 0)
        return 0;
    // Emptying every slot first leaves the slots past the table's end null, so drawing and
    // loaded_slot ignore them.
    btns.fill(ButtonSlot{});
    for (int i = 0; table != nullptr && table[i].path != nullptr && i < UIBUTTONS_SLOTS; ++i) {
        Png_Handle png = Png_create(table[i].path);
        if (png == nullptr)
            return -1;
        const IconCoords* c = table[i].coords;
        // An entry without coords puts its picture at (0, 0).
        btns[i] = {png, c != nullptr ? c->x : 0, c != nullptr ? c->y : 0, table[i].visible};
    }
    return 0;
}

int UIButtons_deleteButtons(void) {
    // Keeps the count from going below zero when there was no creation.
    if (buttonsCreated == 0)
        return 0;
    if (--buttonsCreated > 0)
        return 0;
    for (ButtonSlot& b : btns) {
        if (b.png == nullptr)
            break;
        Png_delete(b.png);
    }
    // After the pictures are freed, every slot is emptied, so loaded_slot and drawing no longer
    // reach the released handles.
    btns.fill(ButtonSlot{});
    return 0;
}

int UIButtons_drawButtons(Buffer_Handle buf) {
    // Slot order is drawing order: where pictures overlap, the higher slot ends up on top.
    for (const ButtonSlot& b : btns)
        if (b.png != nullptr && b.visible)
            Png_show(b.png, b.x, b.y, buf);
    return 0;
}

int UIButtons_pressButton(int slot, Buffer_Handle buf) {
    // The visible flag is not checked, so a hidden selected or pressed picture can still be drawn
    // on demand.
    if (const ButtonSlot* b = loaded_slot(slot))
        Png_show(b->png, b->x, b->y, buf);
    return 0;
}

int UIButtons_changeButtons(int slot, const IconEntry* entry) {
    ButtonSlot* b = loaded_slot(slot);
    if (b == nullptr || entry == nullptr)
        return 0;
    // A null coords keeps the old position, while the visible flag is copied in every case.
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

namespace {

// The title entry and its coords are dereferenced without a check, so every screen description
// needs both.
void draw_background_and_title(MenuScreen* s, Buffer_Handle buf) {
    Png_show(hPngBackgroundImg, 0, 0, buf);
    Png_show(s->titleImg, s->desc->title->coords->x, s->desc->title->coords->y, buf);
}

int draw_over(MenuScreen* s, Buffer_Handle buf, EnvData* env) {
    return s->desc->drawOver != nullptr ? s->desc->drawOver(s, buf, env) : 0;
}

constexpr int kNoButton = -1;

// The screen, with `slot` on top of its buttons (kNoButton: none), and what
// the screen draws over them.
int draw_screen(MenuScreen* s, Buffer_Handle buf, EnvData* env, int slot) {
    // Order matters here. uiDraw first repaints the normal buttons, the chosen slot then goes over
    // them, and the overlay comes last so it stays above the pressed picture. kNoButton draws no
    // extra slot.
    uiDraw(s, buf, env);
    UIButtons_pressButton(slot, buf);
    return draw_over(s, buf, env);
}

// The same into a display buffer taken and given back.
int draw_screen_through(MenuScreen* s, Display_Handle display, EnvData* env, int slot) {
    Buffer_Handle buf;
    if (display_get(display, &buf) < 0)
        return -1;
    // The buffer is given back even when drawing failed; a failing put returns -1 whatever r was.
    const int r = draw_screen(s, buf, env, slot);
    if (Display_put(display, buf) < 0)
        return -1;
    return r;
}

} // namespace

int uiDraw(MenuScreen* s, Buffer_Handle buf, EnvData*) {
    // With a screen buffer, the background and title drawn at opening stay in that buffer, so only
    // the buttons are redrawn. Without one, the underlay must be repainted on every drawing.
    if (s->screenBuf == nullptr) {
        if (s->desc->restore != nullptr)
            s->desc->restore(s, buf);
        else
            draw_background_and_title(s, buf);
    }
    UIButtons_drawButtons(buf);
    return 0;
}

int uiPressButton(MenuScreen* s, int slot, Display_Handle display, EnvData* env, int restore) {
    if (s->screenBuf != nullptr) {
        if (draw_screen(s, s->screenBuf, env, slot) < 0)
            return -1;
        // With restore, the same buffer is drawn twice. For example, slot 3 is shown over the
        // screen, then the screen is redrawn without it.
        return restore ? draw_screen(s, s->screenBuf, env, kNoButton) : 0;
    }
    if (draw_screen_through(s, display, env, slot) < 0)
        return -1;
    return restore ? draw_screen_through(s, display, env, kNoButton) : 0;
}

int quitDemo(MenuScreen* s, Display_Handle display, EnvData*) {
    // A display buffer is borrowed, and given back at the end, only when the screen has no screen
    // buffer of its own.
    Buffer_Handle buf = s->screenBuf;
    if (buf == nullptr && display_get(display, &buf) < 0)
        return -1;
    BufferGfx_Dimensions dim;
    // If the dimensions cannot be read, the buffer is left as it is and the result is still 0.
    if (BufferGfx_getDimensions(buf, &dim) == 0)
        Screen_clear(buf, 0, 0, dim.width, dim.height);
    if (s->screenBuf == nullptr && Display_put(display, buf) < 0)
        return -1;
    return 0;
}

namespace {

// One full picture into each display buffer: the screen then looks the
// same whichever buffer the next drawing takes. What lies over the buttons
// goes into the last one only, the one left on screen.
int open_without_screen_buffer(MenuScreen* s, EnvData* env) {
    // Each pass draws the background and title directly rather than through uiDraw. Opening
    // therefore never calls the screen's restore hook.
    for (int pass = 0; pass < kOpeningPasses; ++pass) {
        Buffer_Handle buf;
        if (display_get(env->hDisplay, &buf) < 0)
            return -1;
        draw_background_and_title(s, buf);
        UIButtons_drawButtons(buf);
        // r is checked only after the put, so the buffer goes back even when drawOver failed.
        const int r = pass == kOpeningPasses - 1 ? draw_over(s, buf, env) : 0;
        if (Display_put(env->hDisplay, buf) < 0 || r < 0)
            return -1;
    }
    return 0;
}

} // namespace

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
    // prepare runs before any drawing, so the visible flags it changes already hold in the first
    // picture.
    if (d->prepare != nullptr)
        d->prepare(s, env);
    if (d->noScreenBuffer)
        return open_without_screen_buffer(s, env);
    Buffer_Handle buf;
    if (display_get(env->hDisplay, &buf) < 0)
        return -1;
    // screenBuf is set before uiDraw, so uiDraw does not repaint the underlay a second time. The
    // buffer stays referenced after the put, and later drawings write straight into it.
    s->screenBuf = buf;
    draw_background_and_title(s, buf);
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
    // The raw code passes through this screen's own classifier state, which may rewrite it. A
    // result of 0 is treated as nothing to act on.
    keyAttribute2(&s->keys, record, &key);
    if (key == 0)
        WatchDocReset();
    return key;
}

int MenuScreen_keyLoop(MenuScreen* s, EnvData* env) {
    int done = 0;
    // Key 0 draws the first highlight. The loop then ends on the first negative result or once
    // done is nonzero, and codes of 0 never reach keyAction.
    int r = s->desc->keyAction(s, 0, env->hDisplay, env, &done);
    while (r >= 0 && done == 0) {
        const int key = MenuScreen_nextKey(s, env);
        if (key != 0)
            r = s->desc->keyAction(s, key, env->hDisplay, env, &done);
    }
    if (r < 0)
        return -1;
    // Every done value other than 2 maps to 0; done 1 gives 0.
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
    // close runs even after a failed open, so a counted button creation and a loaded title are
    // still released.
    if (r == 0)
        r = MenuScreen_keyLoop(s, env);
    MenuScreen_close(s);
    return r;
}
