// playback - the playback browser's category screen and the folder scan.
#include "app/menus/playback.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "app/menus/uibuttons.h"

char** RecFileList;
char** EventFileList;
char** MotionFileList;
char** ManualFileList;
int totalRec;
int totalEvent;
int totalMotion;
int totalManual;

const RecordingFolder RecordingFolders[PLAYBACK_CATEGORIES] = {
    {"/mnt/mmc/rec", &RecFileList, &totalRec, 2000},
    {"/mnt/mmc/event", &EventFileList, &totalEvent, 1000},
    {"/mnt/mmc/motion", &MotionFileList, &totalMotion, 1000},
    {"/mnt/mmc/manual", &ManualFileList, &totalManual, 1000},
};

namespace {

// ---- the scan -------------------------------------------------------------

enum ScanResult { SCAN_DONE, SCAN_SKIPPED, SCAN_ABANDONED };

void free_list(char** list) {
    if (list == nullptr)
        return;
    for (int i = 0; list[i] != nullptr; ++i)
        free(list[i]);
    free(list);
}

// The names read from one folder, at most `keep` of them: once full, each
// new name pushes out the oldest, so the names read last stay.
class NameRing {
  public:
    explicit NameRing(int keep) : names_(static_cast<size_t>(keep > 0 ? keep : 0), nullptr) {}
    ~NameRing() {
        for (char* n : names_)
            free(n);
    }
    NameRing(const NameRing&) = delete;
    NameRing& operator=(const NameRing&) = delete;

    void add(char* name) {
        if (names_.empty()) { // a list that keeps nothing
            free(name);
            ++read_;
            return;
        }
        char*& slot = names_[read_ % names_.size()];
        free(slot);
        slot = name;
        ++read_;
    }
    int kept() const { return read_ < names_.size() ? static_cast<int>(read_) : static_cast<int>(names_.size()); }
    bool overflowed() const { return read_ > names_.size(); }
    // Hands the names over in reverse reading order: the last read first.
    void move_reversed(char** list) {
        const int n = kept();
        for (int i = 0; i < n; ++i) {
            char*& slot = names_[(read_ - 1 - static_cast<size_t>(i)) % names_.size()];
            list[i] = slot;
            slot = nullptr;
        }
    }

  private:
    std::vector<char*> names_;
    size_t read_ = 0;
};

class DirHandle {
  public:
    explicit DirHandle(const char* path) : dir_(opendir(path)) {}
    ~DirHandle() {
        if (dir_ != nullptr)
            closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

// Reads the regular files of an open folder into `ring`. false when a
// status or a name buffer failed.
bool read_files(const char* path, DIR* dir, NameRing& ring) {
    while (const dirent* e = readdir(dir)) {
        const std::string full = std::string(path) + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) < 0)
            return false;
        if (!S_ISREG(st.st_mode))
            continue;
        char* name = static_cast<char*>(calloc(1, FILELIST_NAME_SIZE));
        if (name == nullptr)
            return false;
        snprintf(name, FILELIST_NAME_SIZE, "%s", e->d_name);
        ring.add(name);
    }
    return true;
}

ScanResult scan_folder(const RecordingFolder& f) {
    struct stat st;
    if (stat(f.path, &st) < 0 && errno == ENOENT)
        mkdir(f.path, 0755);
    DirHandle dir(f.path);
    if (dir.get() == nullptr)
        return SCAN_SKIPPED;
    free_list(*f.list);
    *f.list = nullptr;
    *f.count = 0;
    const int keep = f.capacity < FILELIST_SCAN_CAPACITY ? f.capacity : FILELIST_SCAN_CAPACITY;
    // One entry more than the list keeps: it stays null and ends the list
    // also when the list is full.
    char** list = static_cast<char**>(calloc(static_cast<size_t>(f.capacity) + 1, sizeof(char*)));
    if (list == nullptr)
        return SCAN_ABANDONED;
    NameRing ring(keep);
    if (!read_files(f.path, dir.get(), ring)) {
        free(list);
        return SCAN_ABANDONED;
    }
    if (ring.overflowed())
        fprintf(stderr, "filelist: %s: the %d files read last are listed\n", f.path, keep);
    ring.move_reversed(list);
    *f.list = list;
    *f.count = ring.kept();
    return SCAN_DONE;
}

// ---- one scan at a time -----------------------------------------------------

pthread_mutex_t s_scanLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_scanIdle = PTHREAD_COND_INITIALIZER;
int s_scanRunning; // guarded by s_scanLock
// What the running scan reads: set before its thread starts, while no
// other scan runs.
const RecordingFolder* s_scanFolders;
int s_scanCount;

void scan_begin(const RecordingFolder* folders, int n) {
    pthread_mutex_lock(&s_scanLock);
    while (s_scanRunning)
        pthread_cond_wait(&s_scanIdle, &s_scanLock);
    s_scanRunning = 1;
    s_scanFolders = folders;
    s_scanCount = n;
    pthread_mutex_unlock(&s_scanLock);
}

void scan_end(void) {
    pthread_mutex_lock(&s_scanLock);
    s_scanRunning = 0;
    pthread_cond_broadcast(&s_scanIdle);
    pthread_mutex_unlock(&s_scanLock);
}

void* scan_thread(void*) {
    filelistScan(s_scanFolders, s_scanCount);
    scan_end();
    return nullptr;
}

// ---- the screen -------------------------------------------------------------

// Slots of the table: home, back and the categories' triples (normal,
// highlighted, pressed) from slot 4 on.
enum {
    SLOT_BACK_PRESSED = 3,
    SLOT_FIRST_CATEGORY = 4,
};
constexpr int kHighlighted = 1;
constexpr int kPressed = 2;

int category_slot(int category, int state) { return SLOT_FIRST_CATEGORY + 3 * category + state; }

int highlight(MenuScreen* s, EnvData* env) {
    return uiPressButton(s, category_slot(s->selection, kHighlighted), env->hDisplay, env, 0);
}

const MenuScreenDesc kPlaybackScreen = {
    "playback", DefaultPlaybackIcon, &PlaybackTitle, 0, nullptr, playbackKeyAction,
};

} // namespace

MenuScreen g_playbackScreen = {&kPlaybackScreen, PLAYBACK_NORMAL, {&keyRulesMenu}, nullptr, nullptr};

int filelistScan(const RecordingFolder* folders, int n) {
    for (int i = 0; i < n; ++i) {
        if (scan_folder(folders[i]) != SCAN_ABANDONED)
            continue;
        for (int j = 0; j < n; ++j) {
            free_list(*folders[j].list);
            *folders[j].list = nullptr;
            *folders[j].count = 0;
        }
        return -1;
    }
    return 0;
}

int filelistThrFxn(void*) { return filelistScan(RecordingFolders, PLAYBACK_CATEGORIES); }

void filelistStart(FilelistScan* scan, const RecordingFolder* folders, int n) {
    scan_begin(folders, n);
    scan->started = pthread_create(&scan->thread, nullptr, scan_thread, nullptr) == 0;
    if (!scan->started) // no thread: the lists are complete all the same
        scan_thread(nullptr);
}

void filelistFinish(FilelistScan* scan, int wait) {
    if (!scan->started)
        return;
    if (wait)
        pthread_join(scan->thread, nullptr);
    else
        pthread_detach(scan->thread);
    scan->started = 0;
}

void filelistWaitIdle(void) {
    pthread_mutex_lock(&s_scanLock);
    while (s_scanRunning)
        pthread_cond_wait(&s_scanIdle, &s_scanLock);
    pthread_mutex_unlock(&s_scanLock);
}

int playbackKeyAction(MenuScreen* s, int key, Display_Handle, EnvData* env, int* done) {
    switch (key) {
    case 0:
        return highlight(s, env);
    case KYR_KEY_B:
        s->selection = s->selection == 0 ? PLAYBACK_CATEGORIES - 1 : s->selection - 1;
        return highlight(s, env);
    case KYR_KEY_C:
        s->selection = s->selection == PLAYBACK_CATEGORIES - 1 ? 0 : s->selection + 1;
        return highlight(s, env);
    case KYR_KEY_D:
        if (uiPressButton(s, category_slot(s->selection, kPressed), env->hDisplay, env, 1) < 0 || highlight(s, env) < 0)
            return -1;
        env->screen = SCREEN_LIST_REC + s->selection;
        *done = 1;
        return 0;
    case KYR_KEY_D + KYR_KEY_LONG:
        if (uiPressButton(s, SLOT_BACK_PRESSED, env->hDisplay, env, 1) < 0)
            return -1;
        *done = 2;
        return 0;
    default:
        return 0;
    }
}

int playbackFxn(EnvData* env) {
    MenuScreen* s = &g_playbackScreen;
    FilelistScan scan{};
    filelistStart(&scan, RecordingFolders, PLAYBACK_CATEGORIES);
    int r = MenuScreen_open(s, env);
    if (r == 0)
        r = MenuScreen_keyLoop(s, env);
    // A list chosen: the play list reads the lists, so the scan must have
    // ended. Otherwise it finishes on its own.
    filelistFinish(&scan, r == 0);
    MenuScreen_close(s);
    return r;
}
