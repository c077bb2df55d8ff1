// What a power cut keeps of the unit's writes: only what was flushed is
// sure to survive; the rest may be lost, torn or undone (the board's cache
// model, board/models/storage_cache.cpp).
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "tests/board/harness.h"

namespace {

using vbtest::Board;

constexpr int kWaitMs = 30000; // real time: generous for loaded CI machines
const char kAbsent[] = "\x01(absent)";

// Runs a command line in the running board and waits for its end.
void run(Board& b, const std::string& cmd) {
    size_t from = b.entries().size();
    b.act("exec " + cmd);
    ASSERT_TRUE(b.wait_for("proc", {{"name", "exec"}, {"event", "exit"}}, kWaitMs, nullptr, from)) << b.output();
}

void power_cycle(Board& b, int boot) {
    b.act("power off");
    b.act("power on");
    ASSERT_TRUE(b.wait_for("boot", {{"n", std::to_string(boot)}}, kWaitMs)) << b.output();
}

std::string content(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? vbtest::read_text(path) : kAbsent;
}

bool prefix_of(const std::string& s, const std::string& full, size_t atLeast = 0) {
    return s != kAbsent && s.size() >= atLeast && full.compare(0, s.size(), s) == 0;
}

// The card's test folder, flushed: what every case starts from.
const char kBase[] = "sh -c 'cd /board/media/sd && rm -rf t && mkdir t && printf old-contents > t/rewritten && "
                     "printf base > t/grown && printf gone > t/deleted && printf v1 > t/replaced && sync'";
// Changes, the first one made as a careful writer does (a temporary file
// flushed, then renamed over the old one), the others not flushed.
const char kChanges[] = "sh -c 'cd /board/media/sd/t && printf v2 > replaced.tmp && sync && mv replaced.tmp replaced && "
                        "printf new > rewritten && printf +more >> grown && rm deleted && printf fresh > created'";

struct Outcome {
    std::string rewritten, grown, deleted, created, replaced, tmp;
};

Outcome outcome(const Board& b) {
    const std::string t = b.root() + "/sd/t/";
    return {content(t + "rewritten"), content(t + "grown"),    content(t + "deleted"),
            content(t + "created"),   content(t + "replaced"), content(t + "replaced.tmp")};
}

bool as_written(const Outcome& o) {
    return o.rewritten == "new" && o.grown == "base+more" && o.deleted == kAbsent && o.created == "fresh" &&
           o.replaced == "v2" && o.tmp == kAbsent;
}

} // namespace

TEST(BoardCache, WhatWasNotFlushedMayBeLostWhatWasFlushedNeverIsTorn) {
    Board b;
    ASSERT_EQ(b.start("", 10, {"--interactive", "--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs)) << b.output();
    int boot = 1, changed = 0, whole = 0;
    for (int seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        b.act("cache lose " + std::to_string(seed));
        run(b, kBase);
        run(b, kChanges);
        power_cycle(b, ++boot);
        Outcome o = outcome(b);
        // Rewritten in place: the old contents, or any prefix of the new.
        EXPECT_TRUE(o.rewritten == "old-contents" || prefix_of(o.rewritten, "new")) << o.rewritten;
        // Appended to: never shorter than what was flushed.
        EXPECT_TRUE(prefix_of(o.grown, "base+more", 4)) << o.grown;
        EXPECT_TRUE(o.deleted == kAbsent || o.deleted == "gone") << o.deleted;
        EXPECT_TRUE(o.created == kAbsent || prefix_of(o.created, "fresh")) << o.created;
        // Replaced through a flushed temporary file: the old or the new
        // file, whole (the rename itself was not flushed).
        EXPECT_TRUE(o.replaced == "v1" || o.replaced == "v2") << o.replaced;
        EXPECT_TRUE(o.tmp == kAbsent || o.tmp == "v2") << o.tmp;
        changed += !as_written(o);
        whole += o.rewritten == "new" || o.created == "fresh";
    }
    // The outcome is random: some writes were lost, some reached the card.
    EXPECT_GT(changed, 0);
    EXPECT_GT(whole, 0);
    EXPECT_FALSE(b.entries("cache").empty());
    EXPECT_EQ(b.stop(), 0);
}

TEST(BoardCache, FlushedWritesAndTheKeepModeSurviveTheCut) {
    Board b;
    ASSERT_EQ(b.start("", 10, {"--interactive", "--no-controller", "--for", "1h"}), 0);
    ASSERT_TRUE(b.wait_for("boot", {{"n", "1"}}, kWaitMs)) << b.output();
    for (int seed = 1; seed <= 3; seed++) {
        b.act("cache lose " + std::to_string(seed));
        run(b, kBase);
        run(b, std::string(kChanges).replace(strlen(kChanges) - 1, 1, " && sync'"));
        power_cycle(b, 2 * seed);
        EXPECT_TRUE(as_written(outcome(b))) << "seed " << seed;

        b.act("cache keep");
        run(b, kBase);
        run(b, kChanges);
        power_cycle(b, 2 * seed + 1);
        EXPECT_TRUE(as_written(outcome(b))) << "seed " << seed;
    }
    EXPECT_TRUE(b.entries("cache").empty());
    EXPECT_EQ(b.stop(), 0);
}
