// playlist.h - the play list of one recording folder (screens 6 to 9) and
// the player screens (2 to 5) that run the outside player on a file.
//
// The list shows seven lines with the selected file always on the middle
// line. Key D starts the player on it; the player may ask for the previous
// or the next file (exit codes 66 and 67), which is then played at once;
// any other end returns to the list at the file chosen with D. The
// watchdog is stopped while files are played.
#pragma once

#include "platform/dmai.h"

struct EnvData;
struct MenuScreen;

// The list shown, its count and its selection: set when the play list
// opens (from the folder's list of the scan and its remembered selection),
// used by the player screens.
extern char** NowFileCombo;
extern int totalfiles;
extern int s_select_file;
// The remembered selection of each folder, 0 at program start; stored when
// the list is left towards the player or the category screen.
extern int s_rec_file;
extern int s_event_file;
extern int s_motion_file;
extern int s_manual_file;

enum {
    PLAYLIST_LINES = 7,
    PLAYLIST_SELECTED_LINE = 3, // inside the selection bar
    PLAYLIST_TEXT_SIZE = 22,
    PLAYLIST_TEXT_X = 40,
    PLAYLIST_FIRST_BASELINE = 95, // line r at 95 + 52 r
    PLAYLIST_LINE_PITCH = 52,
};

// Which entries a selection puts on which lines: entry `firstFile` on line
// `firstLine`, the following entries on the following lines; the lines
// above `firstLine` stay empty.
struct PlaylistWindow {
    int firstLine;
    int firstFile;
};
PlaylistWindow playlistWindow(int selection);

// The screen function (screens 6 to 9): 3 when left towards the category
// screen, 0 towards a player or record mode, -1 on a failure.
int playListFxn(EnvData* env);
// Step one of opening the list of screen 6 to 9: NowFileCombo, totalfiles
// and s_select_file from the folder's list and remembered selection (a
// selection past the end of a list that lost files since selects its last
// file). The folder's category, or -1 for another screen.
int playlistOpenFolder(EnvData* env);
// The screen's reaction to one classified key (0: nothing, the list is
// drawn when it opens).
int playlistKeyAction(MenuScreen* s, int key, Display_Handle display, EnvData* env, int* done);
// The play list's state (it keeps no screen buffer).
extern MenuScreen g_playlistScreen;
// Draws the list lines of `selection` of NowFileCombo ("%d: %s", the
// entry's number and name) into buf. 0, or -1 when the text cannot be
// drawn.
int drawSelection(Buffer_Handle buf, EnvData* env, int selection);

// The outside player and the exit codes by which it asks for a neighbour.
#define PLAYER_PROGRAM "/opt/nvcx/decode"
enum {
    PLAYER_EXIT_PREVIOUS = 66,
    PLAYER_EXIT_NEXT = 67,
    PLAYER_WATCHDOG_SECONDS = 120, // the watchdog's period once playing ended
};

// The player screen function (screens 2 to 5): plays `selectedFile` of the
// screen's folder and chooses the next screen. Returns 0.
int launchDemo(EnvData* env);
// What follows a player that ended with `status` (in system(3)'s form; -1
// when it could not be started) while entry `selected` of a list of
// `total` was played: the entry to play next, or -1 for the list.
int playerNextFile(int status, int selected, int total);
