// film.h - what the menu screens show on the board, read from the board's
// film of the display (`film NAME`): every change of the shown picture is
// a numbered frame, and a test waits for the frame it expects.
#pragma once

#include <functional>
#include <string>

#include "app/menus/button_tables.h"
#include "gfx/Png.h"
#include "platform/dmai.h"
#include "tests/board/harness.h"
#include "tests/gfx/gfx_fixture.h"

namespace menufilm {

constexpr int kWaitMs = 60000; // real time: generous for a loaded machine

// A picture of the tables by its path relative to "data/pics/k7100/".
std::string pic(const std::string& rel);

// A frame of the display.
struct Frame {
    gfxtest::PngPtr png;
    vbtest::Entry entry;
    // Whether the picture `rel` is on the frame where `at` puts it
    // (every other pixel compared).
    bool shows(const std::string& rel, const IconCoords& at) const;
    // Whether the frame shows exactly what `want` (an RGB565 buffer of the
    // display's size) holds in the rectangle.
    bool shows(Buffer_Handle want, const IconCoords& area) const;
    bool black() const;
};

// The film named `name` of a board: a look may fall in the middle of a
// drawing, so a test waits for the frame it expects rather than taking the
// next one.
class Film {
public:
    explicit Film(vbtest::Board& b, const std::string& name = "m") : b_(b), name_(name) {}
    bool wait(const std::function<bool(const Frame&)>& want, Frame* out = nullptr, int timeout_ms = kWaitMs);
    int next() const { return next_; }

private:
    vbtest::Board& b_;
    std::string name_;
    int next_ = 1;
};

} // namespace menufilm
