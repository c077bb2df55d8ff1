// voicegen OUT: the voice prompts the recorder plays, as
// OUT/voice/30/<NN>.wav spoken by espeak-ng from the wording below (a
// short tone per prompt where espeak-ng is not installed), each with its
// wording in <NN>.txt beside it; the voice sets 00..39 are links to set 30.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Prompt {
    int n;
    const char* text;
};

// What the recorder says, by prompt number.
const Prompt kPrompts[] = {
    {3, "Low power supply."},
    {4, "Event recording."},
    {5, "Parking time is over. Switching off."},
    {6, "System not ready. Restarting."},
    {7, "Done."},
    {8, "OK."},
    {9, "Recording starts."},
    {13, "Manual recording starts."},
    {14, "Manual recording ends."},
    {17, "Upgrade complete."},
    {18, "Switching off."},
    {19, "Security light changed."},
    {20, "Firmware upgrade starts."},
    {23, "Driving mode."},
    {24, "Sound recording on."},
    {25, "Sound recording off."},
    {26, "Recording error."},
    {30, "Driving mode resumed."},
    {31, "Parking recording starts."},
    {33, "System image written."},
    {37, "External power connected."},
    {38, "GPS connected."},
    {39, "SD card removed."},
    {40, "No SD card."},
    {41, "SD card needs repair."},
    {42, "Formatting the SD card."},
    {43, "Please format the SD card."},
    {44, "Parking mode."},
};

// Only set 30 holds real files; every other set number below kSets becomes a symlink to it.
constexpr int kSet = 30;
constexpr int kSets = 40;

// Writes little-endian, the byte order WAV headers and samples use.
void put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 16 kHz mono tone of 400 ms, its pitch by prompt number.
int write_tone(const std::string& path, int n) {
    // 16000 * 2 / 5 = 6400 samples, so 400 ms and 12800 data bytes.
    const int rate = 16000, samples = rate * 2 / 5;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after this field: 36 header bytes plus the data, so 36 +
    // 12800 = 12836.
    put32(b, 36 + samples * 2);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // fmt chunk: 16 bytes long, PCM (1), mono (1), sample rate, byte rate rate * 2, block align 2,
    // 16 bits per sample.
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, rate);
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, samples * 2);
    // The pitch rises 20 Hz per prompt number, e.g. prompt 3 gives 460 Hz and prompt 44 gives 1280
    // Hz.
    double f = 400.0 + 20.0 * n;
    // The amplitude of 8000 stays inside int16; the cast to uint16 keeps the two's-complement bits
    // for put16.
    for (int i = 0; i < samples; ++i)
        put16(b, static_cast<uint16_t>(static_cast<int16_t>(8000 * sin(2 * M_PI * f * i / rate))));
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return -1;
    size_t w = fwrite(b.data(), 1, b.size(), out);
    // Fails if the write was short or the close fails.
    return fclose(out) == 0 && w == b.size() ? 0 : -1;
}

// espeak-ng speaks the text into the file; -1 when it cannot.
int speak(const std::string& path, const char* text) {
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // In the child, espeak-ng's error output is discarded so missing voices do not clutter the
        // run.
        FILE* quiet = freopen("/dev/null", "w", stderr);
        (void)quiet;
        execlp("espeak-ng", "espeak-ng", "-v", "en", "-s", "165", "-w", path.c_str(), text, static_cast<char*>(nullptr));
        // Reached only when exec fails; the 127 exit makes the parent report -1 and fall back to a
        // tone.
        _exit(127);
    }
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    struct stat st;
    // A file of 44 bytes or less is a bare header with no audio, so it counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(path.c_str(), &st) == 0 && st.st_size > 44 ? 0 : -1;
}

int write_text(const std::string& path, const char* text) {
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr)
        return -1;
    fprintf(out, "%s\n", text);
    return fclose(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: voicegen OUT\n");
        return 2;
    }
    std::string voice = std::string(argv[1]) + "/voice";
    char set[8];
    snprintf(set, sizeof set, "%02d", kSet);
    std::string dir = voice + "/" + set;
    // The mkdir results are ignored, so existing directories are fine; a real failure surfaces
    // when the first file cannot be opened.
    mkdir(argv[1], 0755);
    mkdir(voice.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    int spoken = 0;
    for (const Prompt& p : kPrompts) {
        char name[16];
        snprintf(name, sizeof name, "/%02d", p.n);
        std::string base = dir + name;
        // The wording file is written before the audio, and any write error ends the whole run
        // with status 1.
        if (write_text(base + ".txt", p.text) < 0) {
            fprintf(stderr, "voicegen: cannot write %s.txt: %s\n", base.c_str(), strerror(errno));
            return 1;
        }
        if (speak(base + ".wav", p.text) == 0) {
            ++spoken;
        } else if (write_tone(base + ".wav", p.n) < 0) {
            fprintf(stderr, "voicegen: cannot write %s.wav: %s\n", base.c_str(), strerror(errno));
            return 1;
        }
    }
    for (int s = 0; s < kSets; ++s) {
        if (s == kSet)
            continue;
        char link[16];
        snprintf(link, sizeof link, "/%02d", s);
        std::string path = voice + link;
        // Removing the old link first lets a rerun succeed instead of symlink failing with EEXIST.
        unlink(path.c_str());
        // The target is the relative name "30", so each link resolves inside the voice directory
        // wherever OUT is moved.
        if (symlink(set, path.c_str()) < 0) {
            fprintf(stderr, "voicegen: cannot link %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }
    printf("voicegen: %zu prompts in %s (%d spoken, the rest tones)\n", sizeof kPrompts / sizeof kPrompts[0],
           dir.c_str(), spoken);
    return 0;
}
