// aplay: "plays" a WAV file for as long as it lasts, in board time. A
// voice prompt ("/voice/<set>/<NN>.wav") is traced as a `prompt` entry
// with its number, set and wording (the .txt beside the file). There is no
// sound device: the caller only needs the time a prompt takes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {
namespace {

constexpr unsigned kLongestMs = 30000; // a prompt is a few seconds

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Playing time of a RIFF/WAVE file in ms; -1 when it is not one.
long wav_ms(FILE* f) {
    unsigned char head[12];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    uint32_t byte_rate = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char ch[8];
        if (fread(ch, 1, sizeof ch, f) != sizeof ch)
            return -1;
        uint32_t size = le32(ch + 4);
        if (memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (fread(fmt, 1, sizeof fmt, f) != sizeof fmt)
                return -1;
            byte_rate = le32(fmt + 8);
            size -= 16;
        } else if (memcmp(ch, "data", 4) == 0) {
            return byte_rate == 0 ? -1 : static_cast<long>(static_cast<uint64_t>(size) * 1000 / byte_rate);
        }
        if (fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0)
            return -1;
    }
    return -1;
}

// Set and number of a prompt path "/voice/<set>/<NN>.wav".
bool prompt_of(const std::string& path, int* set, int* n) {
    char tail[8] = {0};
    int used = 0;
    if (sscanf(path.c_str(), "/voice/%d/%d%7s%n", set, n, tail, &used) != 3)
        return false;
    return strcmp(tail, ".wav") == 0 && static_cast<size_t>(used) == path.size();
}

std::string wording(const std::string& wav) {
    std::string txt = wav.substr(0, wav.size() - 4) + ".txt";
    FILE* f = fopen(txt.c_str(), "r");
    if (f == nullptr)
        return "";
    char line[256] = {0};
    if (fgets(line, sizeof line, f) == nullptr)
        line[0] = '\0';
    fclose(f);
    line[strcspn(line, "\r\n")] = '\0';
    return line;
}

int play(const Args& a) {
    bool quiet = false;
    std::string file;
    for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "-q" || a[i] == "--quiet")
            quiet = true;
        else if (!a[i].empty() && a[i][0] != '-' && file.empty())
            file = a[i];
    }
    if (file.empty()) {
        fprintf(stderr, "aplay: no file to play (this board's aplay plays files only)\n");
        return 1;
    }
    FILE* f = fopen(file.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "aplay: main:831: audio open error: No such file or directory\n");
        return 1;
    }
    long ms = wav_ms(f);
    fclose(f);
    if (ms < 0) {
        fprintf(stderr, "aplay: %s: not a WAVE file\n", file.c_str());
        return 1;
    }
    int set = 0, n = 0;
    if (prompt_of(file, &set, &n))
        vb_tracef("\"kind\":\"prompt\",\"n\":%d,\"set\":%d,\"text\":%s", n, set, json(wording(file)).c_str());
    if (!quiet)
        printf("Playing WAVE '%s'\n", file.c_str());
    board_sleep_ms(static_cast<unsigned>(ms > kLongestMs ? kLongestMs : ms));
    return 0;
}

} // namespace

int tool_aplay(const Args& a) {
    int code = play(a);
    trace_tool(a, code);
    return code;
}

} // namespace shim
