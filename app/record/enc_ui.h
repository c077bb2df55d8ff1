// enc_ui.h - the status thread of record mode: the card watch, the server
// polling with the event, GPS and setting prompts, the card repair, the GPS
// clock call and the status overlay drawn on the OSD plane.
//
// The thread only supplies the 50 ms period and the machine; each part of
// its pass is a function over a small state record that a test drives
// pass by pass: the overlay (UiDrawPass over the item table gUiItems), the
// card watch (UiCardPass), the event and GPS prompts (UiEventPrompt,
// UiGpsChange). What a pass does to the machine goes through recIo()
// (enc_io.h: sleeps, prompts, shell, signals, the watchdog, the supply
// line) and uiIo() below (the card line, the MICOM reset, the server's
// state, the saves, the repair, the clock correction, the drawing).
#pragma once

#include <stddef.h>

#include <array>

#include "msg/sys_records.h"
#include "platform/dmai.h"

struct EnvData;
typedef struct Font_Object* Font_Handle;

// Thread body: clears the OSD, takes its buffer, passes the start gate,
// then one pass every 50 ms. Returns 0 when it ends (only when it cannot
// get the OSD buffer).
int uithread(EnvData* env);

// Draws `text` at (x, y) with background fill (Text_showFillBg with
// background 0). -1 for a null buffer or text or when drawing fails.
int uiDrawText(Buffer_Handle osd, Font_Handle font, int size, const char* text, int x, int y);
// Erases the glyph boxes `text` would cover at (x, y) (Text_hide with
// colour 0). Same results.
int uiDrawRemove(Buffer_Handle osd, Font_Handle font, int size, const char* text, int x, int y);

// ---- the overlay ------------------------------------------------------------

constexpr int UI_TEXT_SIZE = 16;
constexpr size_t UI_TEXT_MAX = 48; // longest item text, NUL included

// The time as the overlay shows it: "hh:mm", with `hourFormat` hours 13
// to 23 as "hh:mmPM" less 12 and 0 to 12 as "hh:mmAM" unchanged; with a
// `second` of 0 or more the seconds follow the minutes (":ss").
void UiTimeText(int hour, int minute, int second, int hourFormat, char* out, size_t size);

// What the overlay shows, read once per pass.
struct UiValues {
    int year, month, day, hour, minute; // local time, month 1..12
    int second;                         // (the factory test's clock shows it)
    int x, y, z;                        // latest accelerations
    int mode;                           // recording-mode record: 1 driving, 2 parking
    int resolution, frameRate, sound, hourFormat; // configuration
    int volts, tenths;                  // supply
    const char* version;                // System_Ver
};

enum UiItemId {
    UI_DATE,
    UI_TIME,
    UI_X,
    UI_Y,
    UI_Z,
    UI_RESOLUTION,
    UI_FRAME_RATE,
    UI_MIC,
    UI_VOLTAGE,
    UI_VERSION,
    UI_ITEM_COUNT
};

// When an item is drawn, among the passes of its line.
enum UiRedraw {
    UI_EVERY_PASS,          // every pass
    UI_ON_CHANGE,           // when what it watches changed
    UI_ON_CHANGE_OR_REFLASH // the same, or while uiDrawReflash is set
};

// One overlay item: where, what, how it is erased and when it is drawn.
struct UiItem {
    const char* name;
    int x, y;           // baseline start, OSD pixels
    const char* erase;  // template drawn with uiDrawRemove first, or null
    int statusLine;     // 1: only on passes where H is not a multiple of 4
    UiRedraw redraw;
    void (*text)(const UiValues& v, char* out, size_t size); // the item's text
    long long (*watch)(const UiValues& v); // what a change is seen in (UI_ON_CHANGE*)
};
extern const std::array<UiItem, UI_ITEM_COUNT> gUiItems;

// What the overlay remembers between passes: each item's watched value as
// last drawn (start: none, so every item is drawn on its first
// opportunity).
constexpr long long UI_UNSEEN = -1;
struct UiDrawState {
    std::array<long long, UI_ITEM_COUNT> seen;
    UiDrawState() { seen.fill(UI_UNSEEN); }
};

// The items one pass draws, in table order.
struct UiDrawOp {
    UiItemId id;
    char text[UI_TEXT_MAX];
};
struct UiDrawPlan {
    size_t count = 0;
    std::array<UiDrawOp, UI_ITEM_COUNT> ops{};
    int clearReflash = 0; // a status-line pass: uiDrawReflash is cleared after it
};
// The drawing decision of one pass at half-second count H.
UiDrawPlan UiDrawPass(UiDrawState& st, const UiValues& v, unsigned H, int reflash);
// Draws the plan: per item its erase template (uiDrawRemove) and then its
// text (uiDrawText), at the overlay's size.
void UiDrawApply(const UiDrawPlan& plan, Buffer_Handle osd, Font_Handle font);

// ---- the card watch ---------------------------------------------------------

struct UiCardState {
    int R = 0;           // card-removal count
    int wasNoCard = 0;   // `was_nosdcard`
};
enum UiCardAction {
    UI_CARD_IN,        // nothing to do
    UI_CARD_PULLED,    // pulled while recording: kill, remind while out, restart
    UI_CARD_MISSING,   // a card-out pass: the reminder count
    UI_CARD_BACK,      // a card is in after one was missing: restart
};
struct UiCardStep {
    UiCardAction action;
    int watchdog; // UI_CARD_MISSING: kick the watchdog
    int prompt;   // UI_CARD_MISSING: prompt 40, or 0
};
// One pass of the card watch: `cardOut` from the card line, `firstTime`,
// `dcOff`, `keyPowerDown` the shared flags. Updates the counts (the
// pulled path's own reminder loop runs in UiCardPulled).
UiCardStep UiCardPass(UiCardState& st, int cardOut, int firstTime, int dcOff, int keyPowerDown);
// The pulled path: SIGKILL to the recorder and three times to "INIT",
// firstTime = 0, 10 s, prompt 39 every 100 passes of 100 ms while the
// card stays out and no power-down started, then the restart.
void UiCardPulled(EnvData* env, UiCardState& st);
// The restart after a card change: prompt 17, 5 s, the MICOM reset, 1 s,
// "reboot", 10 s.
void UiCardRestart(EnvData* env);

// ---- the event and GPS prompts ----------------------------------------------

struct UiEventState {
    int preEvent = 0;     // `pre_event`
    int preGps = 0;       // `pregps_state`
    int gpsFirstTime = 0; // `s_gpsfirstTime`
};
// The prompt of an LED event change: 4 (event 3 begins), 13 (event
// recording begins), 14 (it ended) or 0; *playflag is updated.
int UiEventPrompt(int preEvent, int ledEvent, int recState, int powerSWBlock, int* playflag);
enum UiGpsAction { UI_GPS_SAME, UI_GPS_FOUND, UI_GPS_LOST_CHECK };
struct UiGpsStep {
    UiGpsAction action;
    int prompt38; // UI_GPS_FOUND: play prompt 38
};
// A GPS state compared with the last one; updates preGps and, for a fix
// found, gpsFirstTime. `blocked`: g_PowerSWBlock or s_NoSDCard.
UiGpsStep UiGpsChange(UiEventState& st, int gpsState, int blocked, int noGPSSound);

// ---- the machine of the status thread ------------------------------------------

struct UiIo {
    int (*cardOut)(void);                // check_sd_gio_disconnected
    int (*powerReset)(void);             // PowerOfReset
    int (*gpsState)(int* state);         // SysDrvGetGPSState: bytes or -1
    int (*gpsFix)(GpsData* fix);         // SysDrvGetGPSFixData
    int (*recMode)(RecModeRecord* rec);  // SysDrvGetRecMode
    int (*saveTmp)(EnvData* env);        // systemcfgsavetmp
    void (*repair)(EnvData* env);        // RepairSDCard
    int (*gpsClock)(EnvData* env);       // gpsupdate_localtime
    void (*draw)(EnvData* env, const UiDrawPlan& plan); // UiDrawApply on the OSD buffer
};
const UiIo& uiIo(void);
// Installs `io` (null: the real one); returns the table installed before.
const UiIo* UiIo_set(const UiIo* io);
extern const UiIo UiIo_real;

// The status thread's counters and memories.
struct UiThreadState {
    unsigned P = 0; // passes
    unsigned H = 0; // half seconds: + 1 when P becomes a multiple of 10
    UiCardState card;
    UiEventState events;
    UiDrawState draw;
};
// The overlay's values now: local time, accelerations, the record's mode,
// the configuration, the supply, System_Ver.
UiValues UiReadValues(EnvData* env);
// One pass of the status thread (everything but the 50 ms wait).
void UiStatusPass(EnvData* env, UiThreadState& st);
