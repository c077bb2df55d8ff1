// Kavri_avi_save - the board's stand-in of the recorder: while the system
// server has recording running it writes one placeholder file per minute
// of board time into "/mnt/mmc/rec", saves the clips the alarm process
// asks for, and on SIGUSR2 closes its file, stops and answers with
// SIGUSR2 to the controller (unless the scenario declared it dead).
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "board/standins/standin.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kFileMs = 60000; // one file per minute
std::atomic<int> g_usr2{0};

void on_usr2(int)
{
    g_usr2 = 1;
}

bool is_dir(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

struct Recorder {
    StandinShared* shared;
    std::string file;     // current recording file, empty when none
    int64_t fileStart = 0;
    int stoppedGeneration = -1; // the start that SIGUSR2 ended

    void close_file()
    {
        if (file.empty())
            return;
        FILE* f = fopen(file.c_str(), "a");
        if (f != nullptr) {
            fputs("closed\n", f);
            fclose(f);
        }
        file.clear();
    }

    void pass(int64_t now)
    {
        bool run = shared->recording.load() != 0 && shared->rec_generation.load() != stoppedGeneration &&
                   is_dir("/mnt/mmc/rec");
        if (!run) {
            close_file();
        } else if (file.empty() || now - fileStart >= kFileMs) {
            close_file();
            std::string path = "/mnt/mmc/rec/" + standin_clip_name("REC");
            if (standin_write_placeholder(path, "recording") == 0) {
                file = path;
                fileStart = now;
            }
        }
        int clip = shared->clip_request.exchange(0);
        if (clip != 0) {
            const char* dir = clip == 1 ? "/mnt/mmc/event" : "/mnt/mmc/manual";
            std::string path = std::string(dir) + "/" + standin_clip_name(clip == 1 ? "EVT" : "MAN");
            standin_write_placeholder(path, clip == 1 ? "event clip" : "manual clip");
        }
    }

    void stop_requested()
    {
        standin_trace_signal("Kavri_avi_save", SIGUSR2);
        if (standin_flag(STANDIN_RECORDER_DEAD))
            return;
        close_file();
        stoppedGeneration = shared->rec_generation.load();
        int pid = standin_find_pid("dvrctl");
        if (pid > 0)
            kill(pid, SIGUSR2);
    }
};

} // namespace

int main(int argc, char** argv)
{
    plat_init("Kavri_avi_save");
    Recorder r;
    r.shared = standin_shared();
    if (r.shared == nullptr)
        return 1;
    struct sigaction sa = {};
    sa.sa_handler = on_usr2;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
    for (;;) {
        if (g_usr2.exchange(0) != 0)
            r.stop_requested();
        r.pass(plat_mono_ms());
        plat_sleep_ms(200); // a signal cuts the sleep short
    }
}
