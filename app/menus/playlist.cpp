// playlist - the play list and the player screens.
#include "app/menus/playlist.h"

#include <stdio.h>
#include <sys/wait.h>

#include "app/key.h"
#include "app/main.h"
#include "app/menus/playback.h"
#include "app/menus/uibuttons.h"
#include "devices/interface.h"
#include "gfx/Png.h"
#include "gfx/Text.h"
#include "platform/platform.h"

char** NowFileCombo;
int totalfiles;
int s_select_file;
int s_rec_file;
int s_event_file;
int s_motion_file;
int s_manual_file;

namespace {

// A folder as the play list and the player see it, in category order.
struct PlaylistFolder {
    const RecordingFolder* scan; // its list and count
    int* remembered;             // its remembered selection
    const char* playerPath;      // what goes before a name for the player
};

const PlaylistFolder kFolders[PLAYBACK_CATEGORIES] = {
    {&RecordingFolders[PLAYBACK_NORMAL], &s_rec_file, "/mnt/mmc/rec/"},
    {&RecordingFolders[PLAYBACK_EVENT], &s_event_file, "/mnt/mmc/event/"},
    {&RecordingFolders[PLAYBACK_MOTION], &s_motion_file, "/mnt/mmc/motion/"},
    {&RecordingFolders[PLAYBACK_MANUAL], &s_manual_file, "/mnt/mmc/manual/"},
};

// The folder of the open play list.
int s_listFolder;

// Slots of the table.
enum {
    SLOT_BACK_PRESSED = 4,
    SLOT_UP_PRESSED = 6,
    SLOT_ENTER_PRESSED = 8,
    SLOT_DOWN_PRESSED = 10,
};

// The list area: repainted from the background on every drawing; the
// title, the scroll bar column and the top rows stay as the screen opened.
constexpr IconCoords kListArea = {0, 72, 575, 408};

void restore_list_area(MenuScreen*, Buffer_Handle buf) {
    Png_Bitblt(hPngBackgroundImg, kListArea.x, kListArea.y, kListArea.width, kListArea.height, kListArea.x,
               kListArea.y, buf);
}

int uiDrawList(MenuScreen*, Buffer_Handle buf, EnvData* env) { return drawSelection(buf, env, s_select_file); }

const MenuScreenDesc kPlaylistScreen = {
    "playlist", DefaultPlaylistIcon, &PlaylistTitle, 0, nullptr, playlistKeyAction, 1, restore_list_area, uiDrawList,
};

char* entry_name(int index) {
    return NowFileCombo != nullptr && index >= 0 && index < totalfiles ? NowFileCombo[index] : nullptr;
}

void remember_selection(void) { *kFolders[s_listFolder].remembered = s_select_file; }

int flash(MenuScreen* s, int slot, EnvData* env) { return uiPressButton(s, slot, env->hDisplay, env, 1); }

int leave(EnvData* env, int screen, int* done) {
    env->screen = screen;
    *done = 1;
    return 0;
}

// Runs the player on `name` of the folder and waits for it: its status in
// system(3)'s form, -1 when it could not be started. No shell: the name
// comes from the card and reaches the player as one argument, whatever it
// holds.
int run_player(const char* folderPath, const char* name) {
    if (name == nullptr)
        return -1;
    char path[32 + FILELIST_NAME_SIZE];
    snprintf(path, sizeof path, "%s%s", folderPath, name);
    const char* const argv[] = {PLAYER_PROGRAM, "-c", "-v", path, "-y", "1", nullptr};
    return plat_spawn(argv);
}

} // namespace

MenuScreen g_playlistScreen = {&kPlaylistScreen, 0, {&keyRulesMenu}, nullptr, nullptr};

PlaylistWindow playlistWindow(int selection) {
    if (selection >= PLAYLIST_SELECTED_LINE)
        return {0, selection - PLAYLIST_SELECTED_LINE};
    return {PLAYLIST_SELECTED_LINE - selection, 0};
}

int drawSelection(Buffer_Handle buf, EnvData* env, int selection) {
    const PlaylistWindow w = playlistWindow(selection);
    for (int line = w.firstLine, file = w.firstFile; line < PLAYLIST_LINES; ++line, ++file) {
        const char* name = entry_name(file);
        if (name == nullptr || name[0] == '\0')
            break;
        char text[16 + FILELIST_NAME_SIZE];
        snprintf(text, sizeof text, "%d: %s", file + 1, name);
        if (Text_show(env->hFont, text, PLAYLIST_TEXT_SIZE, PLAYLIST_TEXT_X,
                      PLAYLIST_FIRST_BASELINE + PLAYLIST_LINE_PITCH * line, buf) < 0)
            return -1;
    }
    return 0;
}

int playlistKeyAction(MenuScreen* s, int key, Display_Handle, EnvData* env, int* done) {
    switch (key) {
    case KYR_KEY_RECORD:
        return leave(env, SCREEN_ENCODE, done);
    case KYR_KEY_B: // the list moves forward with B
        if (totalfiles > 0)
            s_select_file = s_select_file + 1 >= totalfiles ? 0 : s_select_file + 1;
        return flash(s, SLOT_DOWN_PRESSED, env);
    case KYR_KEY_C:
        if (totalfiles > 0)
            s_select_file = s_select_file <= 0 ? totalfiles - 1 : s_select_file - 1;
        return flash(s, SLOT_UP_PRESSED, env);
    case KYR_KEY_D:
        if (flash(s, SLOT_ENTER_PRESSED, env) < 0)
            return -1;
        remember_selection();
        env->screen = SCREEN_PLAY_REC + s_listFolder;
        env->selectedFile = entry_name(s_select_file);
        if (env->selectedFile == nullptr)
            return 0; // an empty list: nothing to play
        if (quitDemo(s, env->hDisplay, env) < 0)
            return -1;
        *done = 1;
        return 0;
    case KYR_KEY_D + KYR_KEY_LONG:
        remember_selection();
        env->screen = SCREEN_PLAYBACK;
        if (flash(s, SLOT_BACK_PRESSED, env) < 0)
            return -1;
        *done = 1;
        return 0;
    default: // 0 included: the list was drawn when the screen opened
        return 0;
    }
}

int playlistOpenFolder(EnvData* env) {
    const int folder = env->screen - SCREEN_LIST_REC;
    if (folder < 0 || folder >= PLAYBACK_CATEGORIES)
        return -1;
    const PlaylistFolder& f = kFolders[folder];
    s_listFolder = folder;
    NowFileCombo = *f.scan->list;
    totalfiles = NowFileCombo != nullptr ? *f.scan->count : 0;
    s_select_file = *f.remembered < totalfiles ? *f.remembered : totalfiles - 1;
    if (s_select_file < 0)
        s_select_file = 0;
    return folder;
}

int playListFxn(EnvData* env) {
    filelistWaitIdle(); // the lists are not read while a scan writes them
    if (playlistOpenFolder(env) < 0)
        return 0;
    const int r = MenuScreen_run(&g_playlistScreen, env);
    if (r < 0)
        return r;
    return env->screen == SCREEN_PLAYBACK ? 3 : 0;
}

int playerNextFile(int status, int selected, int total) {
    if (total <= 0 || status == -1 || !WIFEXITED(status))
        return -1;
    switch (WEXITSTATUS(status)) {
    case PLAYER_EXIT_PREVIOUS:
        return selected <= 0 ? total - 1 : selected - 1;
    case PLAYER_EXIT_NEXT:
        return selected + 1 >= total ? 0 : selected + 1;
    default:
        return -1;
    }
}

int launchDemo(EnvData* env) {
    const int screen = env->screen;
    const int folder = screen - SCREEN_PLAY_REC;
    if (folder < 0 || folder >= PLAYBACK_CATEGORIES)
        return 0;
    // The player may run for a long time and serves no watchdog.
    WatchDocStop();
    const int status = run_player(kFolders[folder].playerPath, env->selectedFile);
    const int next = playerNextFile(status, s_select_file, totalfiles);
    if (next >= 0)
        s_select_file = next;
    if (next >= 0 && entry_name(next) != nullptr) {
        env->selectedFile = NowFileCombo[next];
        keyDiscardPending(env); // keys pressed while the player ran are the player's
        return 0;               // the same screen: the dispatcher plays it next
    }
    WatchDocStart(PLAYER_WATCHDOG_SECONDS);
    env->screen = screen + (SCREEN_LIST_REC - SCREEN_PLAY_REC);
    keyDiscardPending(env);
    return 0;
}
