/*
 * Test helpers: temporary folders removed with their contents, monotonic and real-time readings in
 * nanoseconds, shared read-write file mappings, and a BoardClock file laid out as the board writes
 * it. FakeClock maps the clock file at construction and unmaps it in its destructor. set_wall
 * rewrites the wall base between two increments of the seq counter.
 */
#include "tests/platform/helpers.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace {
// Callback for nftw. With FTW_DEPTH, entries come before their folder, so remove finds each folder
// already emptied.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

int64_t read_clock(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    // Nanoseconds from a timespec; int64 holds this for about 292 years.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

int64_t mono_ns() { return read_clock(CLOCK_MONOTONIC); }
int64_t real_ns() { return read_clock(CLOCK_REALTIME); }

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // Falls back to /tmp when TMPDIR is unset or empty. mkdtemp rewrites the six X's in place,
    // hence the write into tmpl's own buffer.
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/dvr-platform-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("mkdtemp");
    path = tmpl;
}

// FTW_PHYS removes symlinks without following them. Up to 16 descriptors may stay open during the
// walk.
TempDir::~TempDir() { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void* map_new_file(const std::string& path, size_t size) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0)
        throw std::runtime_error("file " + path);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("map " + path);
    return map;
}

FakeClock::FakeClock(const std::string& path, double speed, int64_t board_ms_now, int64_t wall_ms_now) {
    c = static_cast<BoardClock*>(map_new_file(path, sizeof(BoardClock)));
    c->speed = speed;
    // Back-dates the monotonic base so board time reads board_ms_now at this moment. At speed 2.0
    // and 1000 ms, the base lies 500 ms of host time in the past.
    c->mono_base_ns = mono_ns() - static_cast<int64_t>(static_cast<double>(board_ms_now) * 1e6 / speed);
    // Wall time is board time plus this base, so board_ms_now maps to wall_ms_now.
    c->wall_base_ms = wall_ms_now - board_ms_now;
    c->board_base_ns = 0;
    c->rate = speed;
    c->limit_ns = INT64_MAX;
    c->flags = 0;
    c->seq = 0;
    c->magic = VB_CLOCK_MAGIC;
}

FakeClock::~FakeClock() { munmap(c, sizeof(BoardClock)); }

void FakeClock::set_wall(int64_t wall_ms_now) {
    // Current board time, from the same base and rate the constructor set.
    int64_t board_ms = static_cast<int64_t>(static_cast<double>(mono_ns() - c->mono_base_ns) * c->rate / 1e6);
    // The write sits between two increments, so seq is odd while it is in progress and even again
    // after.
    __atomic_add_fetch(&c->seq, 1, __ATOMIC_SEQ_CST);
    c->wall_base_ms = wall_ms_now - board_ms;
    __atomic_add_fetch(&c->seq, 1, __ATOMIC_SEQ_CST);
}
