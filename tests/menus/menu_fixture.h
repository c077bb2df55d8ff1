// Helpers of the menu tests: the build's pictures as the working folder
// (the tables name them relative to it), a display-sized buffer, an
// environment with a configuration record, and picture comparisons.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "app/main.h"
#include "app/menus/button_tables.h"
#include "app/menus/uibuttons.h"
#include "app/system_conf.h"
#include "platform/dmai.h"
#include "tests/gfx/gfx_fixture.h"

namespace menutest {

// A display of two planes in memory, made as the board's display is but
// without a board: what a screen without a screen buffer takes, draws and
// gives back, and which plane is on screen.
class MemoryDisplay {
public:
    MemoryDisplay();
    ~MemoryDisplay();
    MemoryDisplay(const MemoryDisplay&) = delete;
    MemoryDisplay& operator=(const MemoryDisplay&) = delete;
    Display_Handle handle() const { return display_; }
    Buffer_Handle shown() const; // the plane on screen
    Buffer_Handle other() const; // the plane that is not

private:
    void* memory_ = nullptr;
    Display_Handle display_ = nullptr;
};

// Whether two buffers hold the same pixels in a rectangle.
bool same_pixels(Buffer_Handle a, Buffer_Handle b, int x, int y, int width, int height);

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether the rectangle of `coords` in the buffer shows `picture` (a
    // path of the tables) exactly as the graphics units draw it.
    bool shows(const char* picture, const IconCoords& coords);

    std::string cwd_;
    SystemConfig cfg_{};
    EnvData env_{};
    gfxtest::BufferPtr buf_;
};

} // namespace menutest
