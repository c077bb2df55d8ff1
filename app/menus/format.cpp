// format - the formatting screen.
//
// The formatters run on a thread of their own so that the screen can turn
// its progress picture meanwhile, and one after the other: two formatters
// writing the same card at once can leave it with a broken file system,
// and only a formatter waited for tells whether the card was formatted.
#include "app/menus/format.h"

#include <pthread.h>

#include <atomic>

#include "app/main.h"
#include "app/menus/uibuttons.h"
#include "devices/interface.h"
#include "app/env_devices.h"
#include "platform/platform.h"

namespace {

enum { FORMATTERS_IDLE, FORMATTERS_RUNNING, FORMATTERS_SUCCEEDED, FORMATTERS_FAILED };

std::atomic<int> s_formatters{FORMATTERS_IDLE};
pthread_t s_formatThread;
bool s_formatThreadStarted;

// Progress ticks shown so far.
int s_formatTicks;

constexpr unsigned kHaltWaitMs = 10000;

void run_formatters(void) {
    const bool ok = plat_system(FORMAT_PARTITION_CMD) == 0 || plat_system(FORMAT_WHOLE_CARD_CMD) == 0;
    s_formatters = ok ? FORMATTERS_SUCCEEDED : FORMATTERS_FAILED;
}

void* formatter_thread(void*) {
    run_formatters();
    return nullptr;
}

void start_formatters(void) {
    s_formatters = FORMATTERS_RUNNING;
    s_formatThreadStarted = pthread_create(&s_formatThread, nullptr, formatter_thread, nullptr) == 0;
    if (!s_formatThreadStarted)
        run_formatters(); // no progress animation, but the card is formatted all the same
}

void join_formatters(void) {
    if (s_formatThreadStarted)
        pthread_join(s_formatThread, nullptr);
    s_formatThreadStarted = false;
}

// Until done: progress, outcome, rebooting, prompts, halt.
int formatting_loop(MenuScreen* s, EnvData* env) {
    for (;;) {
        if (MenuScreen_waitKey(env) == 0) // keys only shorten the wait
            WatchDocReset();
        const int finished = chkSDformat();
        const FormatTick t = formattingTick(&s_formatTicks, finished, s_formatters == FORMATTERS_SUCCEEDED);
        if (uiPressButton(s, t.slot, env->hDisplay, env, 0) < 0)
            return -1;
        if (t.finish) {
            voice_normal_play_info(env, t.prompt);
            voice_normal_play_info(env, FORMAT_PROMPT_SWITCH_OFF);
            plat_system("halt");
            return 0;
        }
    }
}

const MenuScreenDesc kFormattingScreen = {
    "formatting", DefaultFormatIcon, &FormatTitle, 1, nullptr, nullptr,
};

} // namespace

MenuScreen g_formattingScreen = {&kFormattingScreen, 0, {&keyRulesMenu}, nullptr, nullptr};

int chkSDformat(void) {
    if (s_formatters == FORMATTERS_RUNNING)
        return 0;
    return proc2pid("mkdosfs") > 0 ? 0 : 1;
}

FormatTick formattingTick(int* counter, int finished, int succeeded) {
    if (!finished)
        return {FORMAT_SLOT_PROGRESS + (*counter)++ % 3, 0, 0};
    if (succeeded && *counter != 0) {
        *counter = 0;
        return {FORMAT_SLOT_OK, 0, 0};
    }
    *counter = 0;
    return {FORMAT_SLOT_REBOOTING, 1, succeeded ? FORMAT_PROMPT_DONE : FORMAT_PROMPT_NOT_FORMATTED};
}

int formatting_Fxn(EnvData* env) {
    MenuScreen* s = &g_formattingScreen;
    int r = MenuScreen_open(s, env);
    if (r == 0) {
        plat_system(FORMAT_UMOUNT_CMD);
        start_formatters();
        r = formatting_loop(s, env);
        if (r == 0)
            KYR_waitMsecs(kHaltWaitMs); // the unit is halting meanwhile
        join_formatters();
    }
    // Forgotten, so that a later screen loads it again.
    Png_delete(hPngBackgroundImg);
    hPngBackgroundImg = nullptr;
    MenuScreen_close(s);
    return r;
}
