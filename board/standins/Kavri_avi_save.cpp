// Kavri_avi_save - the board's stand-in of the recorder. It writes one
// placeholder file per minute of board time into "/mnt/mmc/rec" while the
// system server has recording running, saves the clips the alarm process
// asks for, and ends its file the way the recorder's callers rely on:
//
//   - recording runs (started by the server, no power-off event since):
//     frames go into the current file; a new file every minute, the old
//     one closed; a new start of recording closes the file of the last;
//   - the server pauses or stops recording, or the audio-video server got
//     the power-off event: no frames any more, but the file stays open
//     (not finalised) until the controller asks for the stop;
//   - SIGUSR2: the file is finalised ("closed" appended, the file and its
//     folder's names flushed to the card, after the time writing its index takes: 150 ms of board time
//     unless the scenario says `recorder finalise MS`), recording stops
//     until the next start,
//     and SIGUSR2 goes back to the controller as the answer (unless the
//     scenario declared the recorder dead).
//
// A file without its "closed" line was cut off: the power went, or the
// card was unmounted, before the recorder could finalise it. Each step is
// traced: {"kind":"recorder","event":"open"|"pause"|"close"|"answer",
// "file":...,"mode":1|2,"why":...,"ok":true|false}.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "board/proto.h"
#include "board/standins/standin.h"
#include "platform/platform.h"

namespace {

constexpr int64_t kFileMs = 60000; // one file per minute
constexpr int kFinaliseMs = 150;   // writing a file's index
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

void trace_event(const char* event, const std::string& file, const std::string& more = "")
{
    char name[512];
    vb_json_str(name, sizeof name, file.c_str());
    vb_tracef("\"kind\":\"recorder\",\"event\":\"%s\"%s%s%s", event, file.empty() ? "" : ",\"file\":",
              file.empty() ? "" : name, more.c_str());
}

// Writing a file's index takes its time, whatever signals come meanwhile.
void finalise_wait(int ms)
{
    const int64_t end = plat_mono_ms() + ms;
    for (int64_t now = plat_mono_ms(); now < end; now = plat_mono_ms())
        plat_sleep_ms(static_cast<unsigned>(end - now));
}

struct Recorder {
    StandinShared* shared;
    std::string file;     // current recording file, empty when none
    int64_t fileStart = 0;
    int fileGeneration = -1;     // the start of recording the file belongs to
    bool paused = false;         // no frames into the open file
    int stoppedGeneration = -1;  // the start that SIGUSR2 ended

    // Finalises the open file. `why`: "next" (a new minute), "restart" (a
    // new start of recording), "stop" (SIGUSR2).
    void close_file(const char* why)
    {
        if (file.empty())
            return;
        // Finalising writes the file out to the card.
        FILE* f = fopen(file.c_str(), "a");
        bool ok = f != nullptr && fputs("closed\n", f) >= 0 && fflush(f) == 0 && plat_fsync(fileno(f)) == 0;
        if (f != nullptr && fclose(f) != 0)
            ok = false;
        // And the file's name in its folder, so that it is found after a
        // power cut.
        const std::string dir = file.substr(0, file.rfind('/'));
        const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (d < 0 || plat_fsync(d) != 0)
            ok = false;
        if (d >= 0)
            close(d);
        trace_event("close", file, std::string(",\"why\":\"") + why + "\",\"ok\":" + (ok ? "true" : "false"));
        file.clear();
        paused = false;
    }

    void open_file(int64_t now, int generation)
    {
        const int mode = shared->mode.load() == 2 ? 2 : 1;
        std::string path = "/mnt/mmc/rec/" + standin_clip_name("REC");
        if (standin_write_placeholder(path, mode == 2 ? "recording (parking)" : "recording") != 0)
            return;
        file = path;
        fileStart = now;
        fileGeneration = generation;
        paused = false;
        trace_event("open", file, ",\"mode\":" + std::to_string(mode));
    }

    void pass(int64_t now)
    {
        const int generation = shared->rec_generation.load();
        const bool frames = shared->recording.load() != 0 && generation != stoppedGeneration &&
                            generation != shared->power_off_generation.load() && is_dir("/mnt/mmc/rec");
        if (!frames) {
            if (!file.empty() && !paused) {
                paused = true;
                trace_event("pause", file);
            }
        } else if (file.empty() || generation != fileGeneration) {
            close_file("restart");
            open_file(now, generation);
        } else if (now - fileStart >= kFileMs) {
            close_file("next");
            open_file(now, generation);
        } else if (paused) {
            paused = false;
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
        if (!file.empty())
            finalise_wait(standin_int(STANDIN_RECORDER_FINALISE, kFinaliseMs));
        close_file("stop");
        stoppedGeneration = shared->rec_generation.load();
        int pid = standin_find_pid("dvrctl");
        if (pid > 0) {
            trace_event("answer", "");
            kill(pid, SIGUSR2);
        }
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
