// The settings' power-cut campaign on the board: the configuration start,
// the NAND save, the commit and the override import of cfg_powercut,
// interrupted at random moments while the board loses what the unit had
// not flushed. Its own program so that it runs alone (it keeps a core
// busy for minutes, and the timing tests beside it would pay for that).
//   DVR_POWERCUT_CUTS (default 300), DVR_POWERCUT_SEED (default random);
//   `make powercut CUTS=N SEED=S` runs a long campaign.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "tests/board/harness.h"

using vbtest::Board;
using vbtest::Entry;

namespace {

long env_number(const char* name, long fallback) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? strtol(v, nullptr, 10) : fallback;
}

// What a campaign's trace says.
struct Figures {
    long cuts = 0, starts = 0, settingsLost = 0, cardBad = 0, nandBad = 0, overridesLost = 0, left = 0, torn = 0;
    long placed = 0, newer = 0, losses = 0;
};

Figures figures_of(Board& b) {
    Figures f;
    f.cuts = (long)b.entries("powercut").size();
    for (const Entry& e : b.entries("cfgcut")) {
        f.starts++;
        const std::string settings = e.get("settings");
        f.settingsLost += settings != "old" && settings != "new";
        f.newer += settings == "new";
        f.cardBad += e.get("card") != "ok";
        f.torn += e.get("cut") != "whole";
        f.nandBad += e.get("nand") != "ok";
        f.overridesLost += e.num("lost");
        f.left += e.num("left");
        f.placed += e.num("placed");
    }
    f.losses = (long)b.entries("cache").size();
    return f;
}

} // namespace

// The controller's configuration start, the NAND save, the commit and the
// override import, interrupted by power cuts at random moments, with the
// board losing at each cut what the unit had not flushed. After every cut
// the next start must hold the old or the new settings (never the
// defaults, never a mixture), the card's files equal to the settings in
// use, the NAND copy too, and no override lost. A few hundred cuts here;
// `make powercut CUTS=N SEED=S` runs a long campaign.
TEST(ConfigPowerCuts, DuringSavesImportsAndStartsNothingIsLost) {
    const long cuts = env_number("DVR_POWERCUT_CUTS", 300);
    const unsigned seed = (unsigned)env_number("DVR_POWERCUT_SEED", (long)std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    Board b;
    std::string scenario = "0 controller cfg_powercut\n0 cache lose " + std::to_string(seed) + "\n0 powercut " +
                           std::to_string(cuts) + " 5000 " + std::to_string(seed) + "\n";
    ASSERT_EQ(b.start(scenario, 50), 0);
    ASSERT_TRUE(b.wait_for("powercut", {{"left", "0"}}, (int)(60000 + cuts * 3000))) << b.output();
    Entry last;
    ASSERT_TRUE(b.wait_for("cfgcut", {}, 60000, &last, b.entries().size())) << b.output();
    b.stop();

    Figures f = figures_of(b);
    printf("power-cut campaign, seed %u: %ld cuts, %ld starts checked, settings lost %ld, card files unreadable or "
           "stale after the start %ld, card files torn by a cut %ld, NAND copy wrong %ld, overrides lost %ld (of %ld "
           "placed by imports a cut interrupted), override files left %ld; %ld starts found newer settings, the "
           "cuts lost or tore %ld names or files\n",
           seed, f.cuts, f.starts, f.settingsLost, f.cardBad, f.torn, f.nandBad, f.overridesLost, f.placed, f.left,
           f.newer, f.losses);
    EXPECT_EQ(f.cuts, cuts);
    // A start the next cut interrupted is checked by the start after it.
    EXPECT_LE(f.starts, cuts + 1);
    EXPECT_GT(f.starts, cuts / 10);
    for (const Entry& e : b.entries("cfgcut")) {
        EXPECT_TRUE(e.get("settings") == "old" || e.get("settings") == "new") << e.line;
        EXPECT_EQ(e.get("card"), "ok") << e.line;
        EXPECT_EQ(e.get("cut"), "whole") << e.line;
        EXPECT_EQ(e.get("nand"), "ok") << e.line;
        EXPECT_EQ(e.num("lost"), 0) << e.line;
        EXPECT_EQ(e.num("left"), 0) << e.line;
    }
    // The cuts landed while the settings changed, and they cost something.
    EXPECT_GT(f.newer, f.starts / 10);
    EXPECT_GT(f.losses, cuts / 10);
}
