// uibuttons.h - the button widgets of the menu screens and the shape every
// menu screen shares.
//
// A button is nothing but a picture at a fixed place; selecting, lighting
// and pressing a button draw another picture of it over the normal one.
// The slots hold the decoded pictures of the open screen's button table,
// slot i being the table's entry i.
//
// A screen is described once (its tables, positions and key reactions, a
// MenuScreenDesc) and keeps its own state in a MenuScreen that lives for
// the program: its selection and its key classifier survive its visits,
// its title picture and screen buffer live for one visit. MenuScreen_run
// is the whole screen function: open (buttons, title, background, the
// first full picture into the screen buffer), the initial highlight, the
// key loop (500 ms waits, the watchdog kicked while nothing happens, every
// key classified by the screen's own classifier) and the cleanup. A
// screen with a loop of its own (the formatting screen) uses the pieces.
#pragma once

#include "app/key.h"
#include "app/menus/button_tables.h"
#include "gfx/Png.h"
#include "platform/dmai.h"

struct EnvData;

enum { UIBUTTONS_SLOTS = 88 };

// Loads the pictures of `table` into the slots, copying positions and
// visible flags, unless buttons are already created (then only counts the
// call). 0, or -1 as soon as a picture fails to load (the slots loaded so
// far stay filled and the call stays counted, so the matching delete
// frees them).
int UIButtons_createButtons(const IconEntry* table);
// Undoes one creation; the last one frees every picture and empties the
// slots. Without a creation it does nothing. Returns 0.
int UIButtons_deleteButtons(void);
// Draws every loaded, visible slot in slot order. Returns 0.
int UIButtons_drawButtons(Buffer_Handle buf);
// Draws one slot's picture, visible or not; an empty slot draws nothing.
// Returns 0.
int UIButtons_pressButton(int slot, Buffer_Handle buf);
// A loaded slot takes the entry's position and visible flag (the picture
// stays). Empty slots and slots out of range are left alone. Returns 0.
int UIButtons_changeButtons(int slot, const IconEntry* entry);

// What the slots hold (tests and checks).
int UIButtons_created(void);               // creations not yet deleted
Png_Handle UIButtons_picture(int slot);    // null for an empty slot
int UIButtons_visible(int slot);           // its visible flag, 0 when empty

// The full-screen background shared by every menu screen: loaded by the
// first screen that needs it and kept (the formatting screen drops it).
extern Png_Handle hPngBackgroundImg;

// ---- the screen pattern -------------------------------------------------

struct MenuScreen;

// What a screen is. keyAction reacts to one classified key (0: the screen
// has just opened, draw the first highlight); it ends the visit by writing
// the next screen into the environment and setting *done to 1, or 2 when
// the screen was left backwards with key D held. 0, or -1 when drawing
// failed.
struct MenuScreenDesc {
    const char* name;
    const IconEntry* buttons;
    const IconEntry* title;
    int titleOptional; // a missing title draws nothing instead of failing the screen
    // Before the first picture: adjusts visible flags to the values shown
    // (the settings), or null.
    void (*prepare)(MenuScreen* s, EnvData* env);
    int (*keyAction)(MenuScreen* s, int key, Display_Handle display, EnvData* env, int* done);
    // The screen keeps no screen buffer (the play list): it opens with one
    // full picture in each display buffer, and every later drawing takes a
    // display buffer and gives it back.
    int noScreenBuffer;
    // What such a screen repaints under its buttons on every drawing
    // (the play list: its list area); null: the background and the title.
    void (*restore)(MenuScreen* s, Buffer_Handle buf);
    // Drawn over the buttons, after a shown button (the play list's
    // lines), and in the last opening picture; null: nothing. 0 or -1.
    int (*drawOver)(MenuScreen* s, Buffer_Handle buf, EnvData* env);
};

// One screen's state. Initialise as {&desc, 0, {&keyRulesMenu}}.
struct MenuScreen {
    const MenuScreenDesc* desc;
    int selection;           // the selected item, kept across visits
    KeyPressState keys;      // the screen's own classifier state
    Png_Handle titleImg;     // during a visit
    Buffer_Handle screenBuf; // the shown buffer the screen draws into, during a visit
};

// Redraws the screen into buf: when the screen has no screen buffer, first
// what lies under the buttons (background and title, or the screen's own
// restore); then the visible buttons. Returns 0.
int uiDraw(MenuScreen* s, Buffer_Handle buf, EnvData* env);
// Shows one button picture over the screen: redraws the screen, draws the
// slot (and what the screen draws over its buttons), and with `restore`
// redraws the screen again (the picture was only there between the two).
// Into the screen buffer when there is one, else through a display buffer
// taken and given back. 0, or -1 when a display call or the drawing over
// the buttons fails.
int uiPressButton(MenuScreen* s, int slot, Display_Handle display, EnvData* env, int restore);
// Clears the whole screen buffer (without one: a display buffer, given
// back). 0, or -1 when a display call fails.
int quitDemo(MenuScreen* s, Display_Handle display, EnvData* env);

// Opens a visit: buttons, title, background, the screen's own visible
// flags, then the first full picture into the display buffer that stays
// the screen buffer (without a screen buffer: one full picture into each
// display buffer, the last one with what is drawn over the buttons). 0,
// or -1 (call MenuScreen_close all the same).
int MenuScreen_open(MenuScreen* s, EnvData* env);
// Waits up to 500 ms for a front-key event and returns its code with the
// key record copied into the environment's scratch record, or 0 on
// time-out.
int MenuScreen_waitKey(EnvData* env);
// One pass of the key loop: the wait, then the screen's classifier. The
// code to act on, or 0 (the watchdog is kicked then).
int MenuScreen_nextKey(MenuScreen* s, EnvData* env);
// The initial highlight and the key loop until keyAction sets done: 0,
// 2 when done was 2, -1 when keyAction failed.
int MenuScreen_keyLoop(MenuScreen* s, EnvData* env);
// Ends a visit: releases the title and the buttons, forgets the screen
// buffer.
void MenuScreen_close(MenuScreen* s);
// The whole screen function: open, key loop, close. The result for the
// dispatcher: 0, 2 or -1.
int MenuScreen_run(MenuScreen* s, EnvData* env);
