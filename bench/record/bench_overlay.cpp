// The status overlay's drawing cost, with the glyph cache against rendering
// every glyph afresh, measured in the same loop:
//  - BM_OverlayPass: one overlay pass as the status thread draws it most of
//    the time (time, the three accelerations, supply and version, each
//    erased and drawn again), cached and fresh: counter fresh_vs_cached;
//  - BM_OverlaySecond: one second of board time, 20 passes in steady state
//    (averaged over 4 s, so the status line's pattern of three passes in
//    four half-seconds counts as it runs): us per board second each way.
// Instruction counts: `bench_overlay --callgrind` under valgrind runs the
// same work once per case between callgrind's zero and dump requests;
// bench/record/overlay_ir.sh runs it and prints the figures.
#include <benchmark/benchmark.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <string>

#include "app/record/enc_ui.h"
#include "gfx/Font.h"
#include "platform/dmai.h"

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

constexpr unsigned kPassesPerSecond = 20;
constexpr unsigned kSeconds = 4;

// The overlay as it runs: the values move every pass (accelerations), every
// minute (time) and now and then (supply).
struct Overlay {
    Font_Handle font;
    Buffer_Handle osd;
    UiDrawState st;
    unsigned P = 0;
    unsigned H = 0;
    explicit Overlay(bool cached)
        : font(Font_create(DVR_SHARE_DIR "/fonts/decker.ttf")), osd(BufferGfx_create(720, 480, ColorSpace_RGB565)) {
        Font_setGlyphCache(font, cached ? 1 : 0);
        for (int i = 0; i < 40; ++i) // past the first passes that draw everything
            pass();
    }
    ~Overlay() {
        Buffer_delete(osd);
        Font_delete(font);
    }
    bool ok() const { return font != nullptr && osd != nullptr; }
    UiValues values() const {
        UiValues v{};
        v.year = 2024;
        v.month = 6;
        v.day = 30;
        v.hour = 13 + (P / 1200) % 10;
        v.minute = (P / 1200) % 60;
        v.hourFormat = 1;
        v.x = static_cast<int>(P * 7 % 19) - 9;
        v.y = static_cast<int>(P * 5 % 23) - 11;
        v.z = 64 + static_cast<int>(P % 5) - 2;
        v.mode = 1;
        v.resolution = 3;
        v.frameRate = 3;
        v.sound = 1;
        v.volts = 12 + static_cast<int>(P / 100 % 2);
        v.tenths = static_cast<int>(P / 37 % 10);
        v.version = "QV730 V1.0.6";
        return v;
    }
    void pass() {
        ++P;
        if (P % 10 == 0)
            ++H;
        UiDrawApply(UiDrawPass(st, values(), H, 0), osd, font);
    }
    // A pass on a status-line half second (three of every four).
    void status_pass() {
        while ((H + ((P + 1) % 10 == 0 ? 1 : 0)) % 4 == 0)
            pass();
        pass();
    }
    void second() {
        for (unsigned i = 0; i < kPassesPerSecond; ++i)
            pass();
    }
    void seconds() {
        for (unsigned s = 0; s < kSeconds; ++s)
            second();
    }
};

// Runs `work` on an overlay with the glyph cache and on one without, in
// turns, and sets the counters `cached<suffix>`, `fresh<suffix>` (us per
// iteration divided by `per`) and fresh_vs_cached.
void compare(benchmark::State& state, void (Overlay::*work)(), double per, const std::string& suffix) {
    Overlay cached(true), fresh(false);
    if (!cached.ok() || !fresh.ok()) {
        state.SkipWithError("no font or buffer");
        return;
    }
    double cachedUs = 0, freshUs = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        (cached.*work)();
        benchmark::ClobberMemory();
        cachedUs += us_since(t);
        t = Clock::now();
        (fresh.*work)();
        benchmark::ClobberMemory();
        freshUs += us_since(t);
    }
    const double n = static_cast<double>(state.iterations()) * per;
    state.counters["cached" + suffix] = cachedUs / n;
    state.counters["fresh" + suffix] = freshUs / n;
    state.counters["fresh_vs_cached"] = freshUs / cachedUs;
}

void BM_OverlayPass(benchmark::State& state) { compare(state, &Overlay::status_pass, 1, "_us"); }
BENCHMARK(BM_OverlayPass)->Unit(benchmark::kMicrosecond);

void BM_OverlaySecond(benchmark::State& state) { compare(state, &Overlay::seconds, kSeconds, "_us_per_s"); }
BENCHMARK(BM_OverlaySecond)->Unit(benchmark::kMillisecond);

// Under callgrind: each case once, its instructions in a dump of its own.
int callgrind_cases() {
    Overlay cached(true), fresh(false);
    if (!cached.ok() || !fresh.ok())
        return 1;
    CALLGRIND_ZERO_STATS;
    cached.status_pass();
    CALLGRIND_DUMP_STATS_AT("pass-cached");
    fresh.status_pass();
    CALLGRIND_DUMP_STATS_AT("pass-fresh");
    cached.seconds();
    CALLGRIND_DUMP_STATS_AT("4-seconds-cached");
    fresh.seconds();
    CALLGRIND_DUMP_STATS_AT("4-seconds-fresh");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--callgrind") == 0)
            return callgrind_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
