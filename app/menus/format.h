// format.h - the formatting screen: unmounts the card, formats it in the
// background while a progress picture turns, shows the outcome, then the
// rebooting picture, plays the prompts and halts the unit.
#pragma once

struct EnvData;
struct MenuScreen;

// The shell commands of a format, in order. The formatters run one after
// the other, the whole card only when its partition cannot be formatted.
#define FORMAT_UMOUNT_CMD "umount -f /mnt/mmc\n"
#define FORMAT_PARTITION_CMD "mkdosfs -s 64 -n QV730 /dev/mmcblk0p1  \n"
#define FORMAT_WHOLE_CARD_CMD "mkdosfs -s 64 -n QV730 /dev/mmcblk0 \n"

// Slots of the formatting screen's table.
enum {
    FORMAT_SLOT_PROGRESS = 0, // three pictures, 0 to 2
    FORMAT_SLOT_OK = 3,
    FORMAT_SLOT_REBOOTING = 4,
};

// Prompts of the end of a format.
enum {
    FORMAT_PROMPT_DONE = 7,       // the card was formatted
    FORMAT_PROMPT_NOT_FORMATTED = 43, // the card still needs formatting
    FORMAT_PROMPT_SWITCH_OFF = 18,
};

// The screen function (screen 13): halts the unit; 0, or -1 when drawing
// failed.
int formatting_Fxn(EnvData* env);
// 1 when the formatting has ended (no formatter left, and no process named
// "mkdosfs"), else 0.
int chkSDformat(void);

// One tick of the formatting screen (every 500 ms at most).
struct FormatTick {
    int slot;   // the picture shown this tick
    int finish; // 1: rebooting is shown; the prompts and the halt follow
    int prompt; // with finish: the prompt before the switch-off prompt
};
// `counter` is the screen's count of progress ticks; `finished` what
// chkSDformat says, `succeeded` whether a formatter succeeded. A failed
// format is not shown as done: it goes to rebooting with prompt 43.
FormatTick formattingTick(int* counter, int finished, int succeeded);

extern MenuScreen g_formattingScreen;
