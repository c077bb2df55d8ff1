// The controller: start-up, the screen dispatcher, the signal handler, the
// video-standard probe, OSD clearing and the lamp pattern thread.
#include "app/main.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>

#include "app/debug/debug.h"
#include "app/cfg_export.h"
#include "app/env_devices.h"
#include "app/key.h"
#include "app/menus/format.h"
#include "app/menus/format_menu.h"
#include "app/menus/playback.h"
#include "app/menus/playlist.h"
#include "app/menus/setup.h"
#include "app/record/enc.h"
#include "app/record/enc_power.h"
#include "app/startup.h"
#include "app/system_conf.h"
#include "devices/dm355_gio_util.h"
#include "devices/lamps.h"
#include "devices/interface.h"
#include "gfx/Font.h"
#include "gfx/Screen.h"
#include "msg/share_mem.h"
#include "platform/platform.h"

EnvData g_env;
char System_Ver[256];
char Micom_Ver[256];
Display_Handle hDisp;
int numBufs;
UI_Object* g_UI;
std::atomic<uint16_t> device_type{30};
std::atomic<int> g_sdrepair_mode{0};
std::atomic<int> g_avi_stop{0};
std::atomic<timer_t> gDcTimer{nullptr};
std::atomic<timer_t> gBatteryTimer{nullptr};

EnvData* KYR_GetEnvData(void) { return &g_env; }

// ---- screens --------------------------------------------------------------

namespace {

typedef int (*ScreenFxn)(EnvData*);

// Screen number -> screen function; null entries wait 100 ms.
const ScreenFxn kScreens[] = {
    nullptr,        // SCREEN_NONE
    encodeFxn,      // SCREEN_ENCODE
    launchDemo,     // SCREEN_PLAY_REC
    launchDemo,     // SCREEN_PLAY_EVENT
    launchDemo,     // SCREEN_PLAY_MOTION
    launchDemo,     // SCREEN_PLAY_MANUAL
    playListFxn,    // SCREEN_LIST_REC
    playListFxn,    // SCREEN_LIST_EVENT
    playListFxn,    // SCREEN_LIST_MOTION
    playListFxn,    // SCREEN_LIST_MANUAL
    playbackFxn,    // SCREEN_PLAYBACK
    settingFxn,     // SCREEN_SETTING
    format_menuFxn, // SCREEN_FORMAT_MENU
    formatting_Fxn, // SCREEN_FORMATTING
    nullptr,        // SCREEN_EMPTY
    debugFxn,       // SCREEN_DEBUG
};
constexpr int kScreenCount = sizeof kScreens / sizeof kScreens[0];

} // namespace

int showDemoInterface(EnvData* env, int* /*quitFlag: the dispatcher's own*/) {
    const int n = env->screen;
    const ScreenFxn fxn = (n >= 0 && n < kScreenCount) ? kScreens[n] : nullptr;
    if (fxn == nullptr) {
        KYR_waitMsecs(100);
        return 0;
    }
    return fxn(env);
}

// ---- video standard -------------------------------------------------------

int videoStdFromMode(const char* mode) {
    static const struct {
        const char* text;
        size_t len;
        int std;
    } kModes[] = {
        {"NTSC", 4, VideoStd_D1_NTSC}, {"PAL", 3, VideoStd_D1_PAL},     {"480P", 4, VideoStd_480P},
        {"576P", 4, VideoStd_576P},    {"720P", 4, VideoStd_720P_60},   {"1080I", 5, VideoStd_1080I_30},
        {"1080P", 5, VideoStd_1080P_30},
    };
    for (const auto& m : kModes)
        if (strncmp(mode, m.text, m.len) == 0) return m.std;
    return VideoStd_D1_NTSC;
}

int detectVideoStandard(void) {
    int fd = open("/sys/class/davinci_display/ch0/mode", O_RDONLY);
    if (fd < 0) return -1;
    char mode[6] = {0};
    ssize_t n = read(fd, mode, 5);
    close(fd);
    if (n < 0) return -1;
    return videoStdFromMode(mode);
}

// ---- OSD ------------------------------------------------------------------

int clearOSD(void) {
    if (hDisp == nullptr) return -1;
    for (int i = 0; i < numBufs; ++i) {
        Buffer_Handle buf;
        if (Display_get(hDisp, &buf) < 0) return -1;
        BufferGfx_Dimensions dim;
        BufferGfx_getDimensions(buf, &dim);
        Screen_clear(buf, 0, 0, dim.width, dim.height);
        if (Display_put(hDisp, buf) < 0) return -1;
    }
    return 0;
}

// ---- lamp pattern thread --------------------------------------------------

namespace {

// What a pattern step writes to one lamp line.
enum PatternLevel : uint8_t {
    OFF,   // 0
    ON,    // 1
    T,     // the pattern's toggle
    NOT_T, // its inverse
};

// One pattern mode: on every `every`-th tick the toggle flips, then each
// pair's two lamps get their levels, pairs in the order A, B, C.
struct PatternMode {
    int every;
    PatternLevel lamp1[3]; // pairs A, B, C
    PatternLevel lamp2[3];
};

const std::array<PatternMode, PATTERN_MODE_COUNT> kPatternModes = {{
    // PATTERN_UPGRADE: C lamp 1 lit, C lamp 2 toggles every tick
    {1, {OFF, OFF, ON}, {OFF, OFF, T}},
    // PATTERN_FORMAT: B toggles every second tick
    {2, {OFF, T, OFF}, {OFF, T, OFF}},
    // PATTERN_CARD_FAILED: C toggles every fifth tick
    {5, {OFF, OFF, T}, {OFF, OFF, T}},
    // PATTERN_MENU: B toggles every fifth tick
    {5, {OFF, T, OFF}, {OFF, T, OFF}},
    // PATTERN_ALL: every line toggles every fifth tick
    {5, {T, T, T}, {T, T, T}},
    // PATTERN_QUALITY: lamp 1's channels and lamp 2's in turn
    {5, {T, T, T}, {NOT_T, NOT_T, NOT_T}},
}};

int level_of(PatternLevel level, int t) {
    switch (level) {
    case ON:
        return 1;
    case T:
        return t;
    case NOT_T:
        return !t;
    case OFF:
    default:
        return 0;
    }
}

} // namespace

void FWUpgradePatternTick(int mode, int n, int& t) {
    if (mode < 0 || mode >= PATTERN_MODE_COUNT)
        return;
    const PatternMode& m = kPatternModes[static_cast<size_t>(mode)];
    if (n % m.every != 0)
        return;
    t = !t;
    for (size_t i = 0; i < LAMP_PAIRS.size(); ++i) {
        dm355_gio_write(LAMP_PAIRS[i].lamp1, level_of(m.lamp1[i], t));
        dm355_gio_write(LAMP_PAIRS[i].lamp2, level_of(m.lamp2[i], t));
    }
}

int FWUpgradeThrFxn(PatternArg* arg) {
    if (arg == nullptr) return -1;
    int t = 0;
    for (int n = 0; !arg->stop.load(); ++n) {
        FWUpgradePatternTick(arg->mode, n, t);
        KYR_waitMsecs(100);
    }
    return 0;
}

void* FWUpgradeThread(void* arg) {
    FWUpgradeThrFxn(static_cast<PatternArg*>(arg));
    return nullptr;
}

void LampPattern_start(LampPattern* p, int mode) {
    p->arg.mode = mode;
    p->arg.stop = 0;
    p->running = pthread_create(&p->thread, nullptr, FWUpgradeThread, &p->arg) == 0;
}

void LampPattern_stop(LampPattern* p) {
    if (!p->running)
        return;
    p->arg.stop = 1;
    pthread_join(p->thread, nullptr);
    p->running = 0;
}

// ---- signals --------------------------------------------------------------
//
// The handler itself only records the signal; the work of the DC timer,
// SIGINT and SIGTERM sleeps, runs shell commands and takes locks, so
// dedicated threads do it. The DC timer has its own: its second stage
// sleeps through the power-down, and a SIGTERM meanwhile must still be
// served.

namespace {

sem_t s_sigSem;
sem_t s_dcSem;
std::atomic<int> s_sigPending[3]; // DC timer, SIGINT, SIGTERM

void say(const char* text) {
    ssize_t r = write(STDOUT_FILENO, text, strlen(text));
    (void)r;
}

void delete_timers(void) {
    gDcTimer = KYR_Delete_timer(gDcTimer, 0);
    gBatteryTimer = KYR_Delete_timer(gBatteryTimer, 0);
}

void* dc_timer_worker(void*) {
    for (;;) {
        if (sem_wait(&s_dcSem) != 0) continue;
        if (s_sigPending[0].exchange(0)) HandlerTimerDC();
    }
    return nullptr;
}

void* signal_worker(void*) {
    for (;;) {
        if (sem_wait(&s_sigSem) != 0) continue;
        if (s_sigPending[1].exchange(0)) {
            delete_timers();
            signal(SIGINT, SIG_DFL);
        }
        if (s_sigPending[2].exchange(0)) {
            delete_timers();
            plat_system("umount -f /mnt/mmc");
            KYR_waitMsecs(3000);
            PowerOfReset();
            exit(0);
        }
    }
    return nullptr;
}

void post(int slot) {
    s_sigPending[slot] = 1;
    sem_post(slot == 0 ? &s_dcSem : &s_sigSem);
}

} // namespace

void signalHandler(int sig, siginfo_t*, void*) {
    if (sig == SIGRTMAX - 1) {
        say("DCOFF One-short timer\n");
        post(0);
    } else if (sig == SIGUSR2) {
        g_avi_stop = 1;
        say("SIG_AVI_STOP AVI Stopr\n");
    } else if (sig == SIGUSR1) {
        say("SIGUSR1 SD Repair \n");
        if (g_sdrepair_mode == 0) g_sdrepair_mode = 1;
    } else if (sig == SIGINT) {
        post(1);
    } else if (sig == SIGTERM) {
        post(2);
    }
}

// ---- start-up -------------------------------------------------------------

namespace {

struct Startup {
    int errors = 0;
    void count(bool failed) {
        if (failed) ++errors;
    }
};

void* zalloc(size_t n) { return calloc(1, n); }

bool start_detached(void* (*fn)(void*), void* arg) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, arg) != 0) return false;
    pthread_detach(t);
    return true;
}

// Step 10: the five signals share one handler and block each other.
void install_signals(Startup& s) {
    sem_init(&s_sigSem, 0, 0);
    sem_init(&s_dcSem, 0, 0);
    start_detached(signal_worker, nullptr);
    start_detached(dc_timer_worker, nullptr);
    const int sigs[] = {SIGRTMAX - 1, SIGUSR2, SIGINT, SIGTERM, SIGUSR1};
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = signalHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : sigs) sigaddset(&sa.sa_mask, sig);
    for (int sig : sigs) {
        if (sigaction(sig, &sa, nullptr) != 0) {
            perror("sigaction failed");
            s.count(true);
        }
    }
}

void* key_thread(void* env) {
    keyThrFxn(static_cast<EnvData*>(env));
    return nullptr;
}
void* sys_key_thread(void* env) {
    KeySysThrFxn(static_cast<EnvData*>(env));
    return nullptr;
}

int clean_up(int status) {
    if (g_env.hIr) Ir_delete(g_env.hIr);
    if (g_env.hFont) Font_delete(g_env.hFont);
    if (g_env.hDisplay) Display_delete(g_env.hDisplay);
    DeinitSystemConf(&g_env);
    exit(status);
}

int restart(void) {
    SystemRestart(&device_type);
    return clean_up(1);
}

// The pattern of step 19, stopped when the settings screen hands over to
// record mode.
LampPattern s_menuPattern;
// The pattern of step 20 runs for the whole program.
LampPattern s_qualityPattern;

// The screen opened in place of record mode after the start-up, 0: none.
int s_openInstead;

// Runs the settings screen; record mode after it goes through the start-up
// screen (steps 19 and 21).
void settings_then_startup(EnvData* env) {
    settingFxn(env);
    if (env->screen == SCREEN_ENCODE) {
        LampPattern_stop(&s_menuPattern);
        startupFxn(env);
    }
}

} // namespace

int dvrctl_main(int, char**) {
    plat_init("dvrctl");
    Startup s;

    // 1. Display and key-reader attributes.
    Display_Attrs dAttrs = Display_Attrs_DM365_OSD_DEFAULT;
    dAttrs.numBufs = 2;
    dAttrs.displayDevice = "/dev/fb/0";
    dAttrs.videoStd = VideoStd_D1_NTSC;
    dAttrs.videoOutput = Display_Output_COMPOSITE;
    Ir_Attrs irAttrs = Ir_Attrs_DEFAULT;

    // 2. Versions.
    uint8_t micom = 0;
    GetMicomVersion(&micom);
    snprintf(System_Ver, sizeof System_Ver, "v%s", SYSTEM_VERSION_TEXT);
    snprintf(Micom_Ver, sizeof Micom_Ver, "v%d.%d", micom / 100, micom % 100);

    // 3. Environment (zero from the program's start; the records it holds
    // by value start zeroed too).
    g_sdrepair_mode = 0;
    g_env.productName = "QV730";
    g_env.voltOffset = 70;
    EnvDevices_init();

    // 4.
    Dmai_init();
    BatterySystemInit();
    g_env.videoStd = detectVideoStandard();

    // 5. The OSD display.
    g_env.hDisplay = Display_create(nullptr, &dAttrs);
    hDisp = g_env.hDisplay;
    numBufs = dAttrs.numBufs;

    // 6, 7. Key reader and the zeroed records.
    g_env.hIr = Ir_create(&irAttrs);
    s.count(g_env.hIr == nullptr);
    if (g_env.hIr) {
        g_env.keyScratch = static_cast<KeyRecord*>(zalloc(sizeof(KeyRecord)));
        s.count(g_env.keyScratch == nullptr);
    }
    g_env.hSysKey = static_cast<KeyRecord*>(zalloc(sizeof(KeyRecord)));
    s.count(g_env.hSysKey == nullptr);
    if (g_env.hSysKey) {
        g_env.sysKeyScratch = static_cast<KeyRecord*>(zalloc(sizeof(KeyRecord)));
        s.count(g_env.sysKeyScratch == nullptr);
    }
    g_env.cfg = static_cast<SystemConfig*>(zalloc(sizeof(SystemConfig)));
    s.count(g_env.cfg == nullptr);

    // 8. The sensor exchange segment; its first slot starts free.
    g_env.shmUserId = ShareMemInitUser(static_cast<int>(0xA150A150u));
    if (g_env.shmUserId < 0) {
        s.count(true);
    } else {
        const uint16_t zero = 0;
        ShareMemWriteUser(g_env.shmUserId, 0, &zero, sizeof zero);
    }

    // 9.
    if (s.errors) return restart();

    // 10, 11.
    install_signals(s);
    g_env.hFont = Font_create("fonts/decker.ttf");
    s.count(g_env.hFont == nullptr);
    s.count(!start_detached(key_thread, &g_env));
    s.count(!start_detached(sys_key_thread, &g_env));

    // 12.
    if (s.errors) return restart();

    // 13. Start-up lamps: pair B lit.
    LampPair_show(&LAMP_PAIR_B);

    // 14. The power inputs must be readable before anything depends on them.
    dm355_gio_read_settled(GIO_DC);
    dm355_gio_read_settled(GIO_ACC);

    // 15.
    BatterySetCutOffVolte(nullptr, 1);
    WatchDocReset();

    // 16. Configuration and storage.
    if (InitSystemConf(&g_env) == -1) {
        LampPair_show(&LAMP_PAIR_C);
        return restart();
    }

    // 17. The overlay's transparency plane.
    WatchDocReset();
    g_UI = UI_create();
    if (g_UI) {
        g_UI->transparencyEnable = 1;
        setOsdTransparency(g_UI, 34);
    }

    // 18. The first screen.
    if (dm355_gio_read_settled(GIO_MENU) == 1)
        g_env.screen = SCREEN_NONE;
    else if (g_QualityCheck == 1)
        g_env.screen = SCREEN_DEBUG;
    else
        startupFxn(&g_env);

    // 19. Menu request: the settings screen before any recording.
    if (g_env.screen == SCREEN_NONE) {
        LampPattern_start(&s_menuPattern, PATTERN_MENU);
        settings_then_startup(&g_env);
    }

    // 20. Quality check: lamps alternate for as long as the program runs.
    if (g_env.screen == SCREEN_DEBUG && g_QualityCheck) {
        LampPattern_start(&s_qualityPattern, PATTERN_QUALITY);
    }

    if (s_openInstead != 0 && g_env.screen == SCREEN_ENCODE)
        g_env.screen = s_openInstead;

    // 21. The dispatcher.
    int quit = 0;
    for (;;) {
        const int r = showDemoInterface(&g_env, &quit);
        if (r == 2)
            settings_then_startup(&g_env);
        else if (r == -1 && g_env.screen != SCREEN_ENCODE)
            plat_system("reboot");
    }
}

int dvrctl_main_opening(int argc, char** argv, int screen) {
    s_openInstead = screen;
    return dvrctl_main(argc, argv);
}
