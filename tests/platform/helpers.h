// helpers.h - a temporary folder and a board clock file for the platform
// tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "board/proto.h"

// A fresh folder under the temporary directory, removed with its contents.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Creates `path` (emptied) of `size` bytes and maps it shared, read-write;
// throws when it cannot.
void* map_new_file(const std::string& path, size_t size);

// A BoardClock file written as the board writes it.
struct FakeClock {
    BoardClock* c = nullptr;
    // Creates `path` with the given speed; the board clock starts now at
    // board time `board_ms_now` and wall clock `wall_ms_now`.
    FakeClock(const std::string& path, double speed, int64_t board_ms_now, int64_t wall_ms_now);
    ~FakeClock();
    // Moves the wall clock to `wall_ms` at this moment, seq-protected.
    void set_wall(int64_t wall_ms_now);
};

int64_t mono_ns();
int64_t real_ns();
