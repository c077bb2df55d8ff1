// A temporary folder of GPIO line files for one test.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

struct GioDir {
    std::string dir;
    GioDir() {
        char tmpl[] = "/tmp/dvr-gio-XXXXXX";
        dir = mkdtemp(tmpl);
        plat_gio_set_dir(dir.c_str());
    }
    ~GioDir() {
        plat_gio_set_dir(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(int line) const { return dir + "/gio" + std::to_string(line); }
    void set(int line, const char* text) const {
        FILE* f = fopen(path(line).c_str(), "w");
        fputs(text, f);
        fclose(f);
    }
    // The file's content, or "<none>" when it does not exist.
    std::string get(int line) const {
        FILE* f = fopen(path(line).c_str(), "r");
        if (!f) return "<none>";
        char buf[16] = {0};
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        return std::string(buf, n);
    }
};
