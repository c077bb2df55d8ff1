// playback.h - the playback browser's category screen (screen 10) and the
// scan of the four recording folders into one file list each.
//
// While the category screen is open a thread scans the folders; choosing a
// category waits for the scan, so the play list that follows reads complete
// lists; leaving backwards (key D held) lets the scan finish on its own.
// Only one scan runs at a time: a visit waits for the scan of an earlier
// visit before it starts its own.
#pragma once

#include <pthread.h>

#include "platform/dmai.h"

struct EnvData;
struct MenuScreen;

// The categories of the screen, in scan order (the selection's values).
enum {
    PLAYBACK_NORMAL = 0,
    PLAYBACK_EVENT = 1,
    PLAYBACK_MOTION = 2,
    PLAYBACK_MANUAL = 3,
    PLAYBACK_CATEGORIES = 4,
};

enum {
    FILELIST_NAME_SIZE = 256,      // the buffer of one file name
    FILELIST_SCAN_CAPACITY = 2000, // names one folder's scan holds at most
};

// The file lists: `capacity` entries, entry i the name (without folder) of
// a regular file in a 256-byte buffer, the last file read first; null
// entries after the last file, and a null list after an abandoned scan.
// Written by the scan, read only while no scan runs (filelistWaitIdle).
extern char** RecFileList;
extern char** EventFileList;
extern char** MotionFileList;
extern char** ManualFileList;
extern int totalRec;
extern int totalEvent;
extern int totalMotion;
extern int totalManual;

// A recording folder, its list and how many names the list keeps.
struct RecordingFolder {
    const char* path;
    char*** list;
    int* count;
    int capacity;
};
// "/mnt/mmc/rec" (2000), "/mnt/mmc/event", "/mnt/mmc/motion",
// "/mnt/mmc/manual" (1000 each), in the order of the categories.
extern const RecordingFolder RecordingFolders[PLAYBACK_CATEGORIES];

// The screen function (screen 10): 0 with a play list chosen (screen 6 to
// 9), 2 when left backwards (screen stays 10), -1 on a failure.
int playbackFxn(EnvData* env);
// The screen's reaction to one classified key (0: just opened).
int playbackKeyAction(MenuScreen* s, int key, Display_Handle display, EnvData* env, int* done);
// The screen's state: `selection` is the category, 0 at program start.
extern MenuScreen g_playbackScreen;

// The scan thread's body (argument ignored): scans RecordingFolders. 0 when
// every folder was scanned, -1 when the scan was abandoned.
int filelistThrFxn(void* arg);
// The scan itself, over any folders (tests give folders of their own).
// For each folder: created when missing; left with its previous list when
// it cannot be opened; else its list replaced by its regular files, the
// last one read first. A folder with more files than its list keeps lists
// the `capacity` files read last (on a FAT card, whose folders grow in the
// order files are written, mostly the newest). A list or a name that
// cannot be allocated, or a file whose status cannot be read, abandons the
// scan: every list of `folders` emptied (freed, null, count 0), -1.
int filelistScan(const RecordingFolder* folders, int n);
// Waits until no scan of the screen runs.
void filelistWaitIdle(void);

// A scan on a thread of its own, as the screen runs one per visit.
struct FilelistScan {
    pthread_t thread;
    int started; // a thread runs it (else it ran at once)
};
// Waits until no other scan runs, then scans `folders` on a new thread
// (when none can be started, right away).
void filelistStart(FilelistScan* scan, const RecordingFolder* folders, int n);
// Waits for the scan's end (`wait` 1), or lets it finish on its own.
void filelistFinish(FilelistScan* scan, int wait);
