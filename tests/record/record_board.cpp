// record_board.cpp - see record_board.h.
#include "tests/record/record_board.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>

namespace recboard {

using vbtest::Board;
using vbtest::Entry;
using vbtest::Match;

void put(const std::string& path, const std::string& bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0755);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<std::string> keep(const Board& b, std::vector<std::string> more) {
    put(b.root() + "/.vboard", "");
    more.push_back("--keep");
    return more;
}

std::vector<std::string> card_files(const Board& b, const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir((b.root() + "/sd/" + folder).c_str());
    if (d == nullptr)
        return out;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<RecFile> rec_files(const Board& b) {
    std::vector<RecFile> out;
    for (const std::string& name : card_files(b, "rec")) {
        const std::string text = vbtest::read_text(b.root() + "/sd/rec/" + name);
        out.push_back({name, text.size() >= 7 && text.compare(text.size() - 7, 7, "closed\n") == 0});
    }
    return out;
}

std::vector<std::string> lost_on_card(const std::vector<Entry>& all) {
    std::vector<std::string> out;
    for (const Entry& e : all)
        if (vbtest::matches(e, "cache", {{"medium", "sd"}}))
            out.push_back(e.get("path") + " " + e.get("event"));
    return out;
}

long index_of(const std::vector<Entry>& all, const std::string& kind, const std::vector<Match>& fields, long from) {
    if (from < 0)
        return -1;
    for (long i = from; i < static_cast<long>(all.size()); ++i)
        if (vbtest::matches(all[static_cast<size_t>(i)], kind, fields))
            return i;
    return -1;
}

bool recording(Board& b, const std::string& mode, Entry* e, size_t after) {
    return b.wait_for("recorder", {{"event", "open"}, {"mode", mode}}, kWaitMs, e, after);
}

::testing::AssertionResult start_recording(Board& b, const std::string& scenario, const std::string& mode,
                                           double speed, std::vector<std::string> args) {
    args.push_back("--interactive");
    if (b.start(scenario, speed, args) != 0)
        return ::testing::AssertionFailure() << "vboard did not start";
    if (!recording(b, mode))
        return ::testing::AssertionFailure() << "no recording in mode " << mode << "\n" << b.output();
    return ::testing::AssertionSuccess();
}

} // namespace recboard
