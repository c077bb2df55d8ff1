// The `status` action: a picture of the board as it is now, printed on
// standard output and not traced (it changes nothing): the inputs as the
// actions set them, the lamps, the mounts, the running programs and a
// picture of the shown screen.
#include <stdio.h>

#include <string>
#include <vector>

#include "board/core.h"
#include "board/hold.h"
#include "board/models/display.h"
#include "board/scenario_parse.h"

namespace vb {
namespace {

std::string joined(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : sep) + i;
    return out.empty() ? "-" : out;
}

std::string first_line(const std::string& path) {
    std::string text;
    if (read_file(path, text, 256) < 0)
        return "?";
    return text.substr(0, text.find('\n'));
}

// The media the unit's programs mounted (the table's board entries).
std::vector<std::string> mounts() {
    std::string table;
    std::vector<std::string> out;
    read_file(run_dir() + "/mounts", table, 64 * 1024);
    for (size_t at = 0; at < table.size();) {
        size_t nl = table.find('\n', at);
        std::string line = table.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? table.size() : nl + 1;
        Words w = split_words(line);
        if (w.size() >= 4 && w[0].compare(0, 5, "/dev/") == 0 && w[1] != "/")
            out.push_back(w[1] + " (" + w[0] + ", " + w[2] + ", " + w[3] + ")");
    }
    return out;
}

} // namespace

void print_status() {
    std::vector<std::string> inputs;
    for (const Model* m : models())
        if (m->status != nullptr)
            m->status(inputs);
    const std::string storage = run_dir() + "/storage/";
    inputs.push_back("sd " + first_line(storage + "sd"));
    inputs.push_back("flash nand " + first_line(storage + "nand"));
    inputs.push_back("flash data " + first_line(storage + "data"));
    int64_t t = now_ms();
    printf("status at board time %lld.%03lld s: %s\n", static_cast<long long>(t / 1000),
           static_cast<long long>(t % 1000),
           powered() ? ("unit on, boot " + std::to_string(boot_count())).c_str() : "unit off");
    printf("  inputs:   %s\n", joined(inputs, ", ").c_str());
    printf("  lamps:    %s\n", live_lamps().c_str());
    printf("  mounts:   %s\n", powered() ? joined(mounts(), ", ").c_str() : "-");
    printf("  programs: %s\n", joined(board_programs(), ", ").c_str());
    std::string png = run_dir() + "/status.png", why;
    if (!powered())
        printf("  screen:   dark (no power)\n");
    else if (osd_snapshot(run_dir() + "/osd", png, why) < 0)
        printf("  screen:   %s\n", why.c_str());
    else
        printf("  screen:   %s (the shown OSD buffer)\n", png.c_str());
    fflush(stdout);
}

} // namespace vb
