// Drawing costs against baselines measured in the same loop, in the
// thread's CPU time (a shared machine's other work does not count):
//  - Png_show of a full 720 x 480 picture into RGB565 and into YUV 4:2:2,
//    in ns per pixel, against memcpy of the same number of output bytes
//    (the memory-bandwidth bound): counter show_vs_copy (targets: at most
//    3 for RGB565, 5 for YUV 4:2:2; a picture's YUV planes are made at its
//    first drawing into such a buffer, so the loop measures the copies of
//    its rows);
//  - Text_showFillBg of the status overlay's strings at size 16, per call,
//    against measuring the same strings (glyph loading and rendering
//    without drawing): counter draw_vs_measure.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "app/menus/button_tables.h"
#include "gfx/Png.h"
#include "gfx/Text.h"

namespace {

// The calling thread's CPU time.
struct Clock {
    using time_point = double;
    static double now() {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    }
};
double ns_since(Clock::time_point t) { return Clock::now() - t; }

void BM_PngShowFullScreen(benchmark::State& state, ColorSpace_Type cs) {
    Png_Handle pic = Png_create(DVR_SHARE_DIR "/" PICS_DIR "background/background.png");
    Buffer_Handle buf = BufferGfx_create(720, 480, cs);
    if (pic == nullptr || buf == nullptr) {
        state.SkipWithError("no picture or buffer");
        return;
    }
    const size_t bytes = static_cast<size_t>(Buffer_getSize(buf));
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    const double pixels = 720.0 * 480.0;
    double showNs = 0, copyNs = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        Png_show(pic, 0, 0, buf);
        benchmark::ClobberMemory();
        showNs += ns_since(t);
        t = Clock::now();
        memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
        copyNs += ns_since(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["show_ns_per_px"] = showNs / n / pixels;
    state.counters["copy_ns_per_px"] = copyNs / n / pixels;
    state.counters["show_vs_copy"] = showNs / copyNs;
    Buffer_delete(buf);
    Png_delete(pic);
}
BENCHMARK_CAPTURE(BM_PngShowFullScreen, rgb565, ColorSpace_RGB565)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngShowFullScreen, yuv422, ColorSpace_YUV422PSEMI)->Unit(benchmark::kMicrosecond);

// The status overlay's fields: text and position.
struct Field {
    const char* text;
    int x, y;
};
const Field kOverlay[] = {
    {"2024-06-30", 40, 55}, {"23:59", 170, 55},     {"X:+012 ", 40, 85},       {"Y: - 034 ", 125, 85},
    {"Z:+987", 210, 85},    {" 1080P ", 340, 440}, {"/ 30 fps", 415, 440},    {" / MIC ON  ", 490, 440},
    {"/12.6V ", 605, 440},  {"V1.2.3", 600, 55},
};

void BM_TextShowFillBgOverlay(benchmark::State& state) {
    Font_Handle font = Font_create(DVR_SHARE_DIR "/fonts/decker.ttf");
    Buffer_Handle buf = BufferGfx_create(720, 480, ColorSpace_RGB565);
    if (font == nullptr || buf == nullptr) {
        state.SkipWithError("no font or buffer");
        return;
    }
    double drawNs = 0, measureNs = 0;
    int w, h;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        for (const Field& f : kOverlay)
            Text_showFillBg(font, f.text, 16, f.x, f.y, buf, 0);
        benchmark::ClobberMemory();
        drawNs += ns_since(t);
        t = Clock::now();
        for (const Field& f : kOverlay)
            Text_stringSize(font, f.text, 16, &w, &h);
        benchmark::DoNotOptimize(w);
        measureNs += ns_since(t);
    }
    const double calls = static_cast<double>(state.iterations()) * (sizeof kOverlay / sizeof kOverlay[0]);
    state.counters["ns_per_call"] = drawNs / calls;
    state.counters["draw_vs_measure"] = drawNs / measureNs;
    Buffer_delete(buf);
    Font_delete(font);
}
BENCHMARK(BM_TextShowFillBgOverlay)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
