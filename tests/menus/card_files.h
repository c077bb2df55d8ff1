// card_files.h - what the folder scan of the playback browser should list,
// read independently: the regular files of a folder in the order the file
// system yields them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace menutest {

inline std::vector<std::string> read_order(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        struct stat st;
        if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(e->d_name);
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

} // namespace menutest
