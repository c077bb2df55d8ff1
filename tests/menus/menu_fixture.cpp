/*
 * Gives the menu tests a two-plane RGB565 display held in heap memory, a rectangle comparison of
 * two buffers, and a gtest base fixture. MenuTest::SetUp saves the working folder, changes to
 * DVR_SHARE_DIR, loads the default configuration into the environment and makes a 720x480 buffer.
 * shows reads that buffer, so it needs SetUp to have run first. TearDown removes the created
 * buttons and returns to the saved folder.
 */
#include "tests/menus/menu_fixture.h"

#include <limits.h>
#include <unistd.h>

#include <stdlib.h>

#include "board/proto.h"
#include "gfx/Png.h"
#include "platform/dmai_buffer.h"

namespace menutest {

namespace {
// Each row is 720 pixels of two bytes, so kLine is 1440 bytes and one plane is 1440 * 480 = 691200
// bytes.
constexpr int kWidth = 720, kHeight = 480, kLine = kWidth * 2, kPlanes = 2;
const size_t kPlaneSize = static_cast<size_t>(kLine) * kHeight;

OsdHeader* header_of(void* memory) { return static_cast<OsdHeader*>(memory); }
} // namespace

// The planes follow a header whose `shown` the display's put writes, as in
// the board's planes file.
MemoryDisplay::MemoryDisplay() {
    // calloc zeroes the header, so `shown` starts at plane 0, which matches work = 1 below.
    memory_ = calloc(1, sizeof(OsdHeader) + kPlaneSize * kPlanes);
    Display_Object* d = display_alloc();
    if (memory_ == nullptr || d == nullptr)
        return;
    d->map = memory_;
    d->mapSize = 0;
    if (display_planes(d, static_cast<int8_t*>(memory_) + sizeof(OsdHeader), kPlanes, kWidth, kHeight, kLine) < 0) {
        // The heap block is detached here, as in the destructor, before release; memory_ itself is
        // freed only by the destructor.
        d->map = nullptr;
        display_release(d);
        return;
    }
    d->work = 1; // plane 0 is on screen
    display_ = d;
}

MemoryDisplay::~MemoryDisplay() {
    if (display_ != nullptr) {
        display_->map = nullptr; // ours, not a mapping
        display_release(display_);
    }
    free(memory_);
}

Buffer_Handle MemoryDisplay::shown() const { return display_->bufs[header_of(memory_)->shown]; }

// With two planes the other one is (shown + 1) % 2: shown 0 gives plane 1 and shown 1 gives plane
// 0.
Buffer_Handle MemoryDisplay::other() const { return display_->bufs[(header_of(memory_)->shown + 1) % kPlanes]; }

// Nothing is clipped here, so the caller keeps the rectangle inside both buffers.
bool same_pixels(Buffer_Handle a, Buffer_Handle b, int x0, int y0, int width, int height) {
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x)
            if (gfxtest::rgb565_at(a, x, y) != gfxtest::rgb565_at(b, x, y))
                return false;
    return true;
}

void MenuTest::SetUp() {
    char dir[PATH_MAX];
    ASSERT_NE(getcwd(dir, sizeof dir), nullptr);
    cwd_ = dir;
    ASSERT_EQ(chdir(DVR_SHARE_DIR), 0) << DVR_SHARE_DIR;
    SystemCfgDefaults(&cfg_);
    env_.cfg = &cfg_;
    buf_ = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    ASSERT_NE(buf_, nullptr);
}

void MenuTest::TearDown() {
    // Deletes until UIButtons_created reports none, so the next test starts without buttons
    // whatever this one left.
    while (UIButtons_created() > 0)
        UIButtons_deleteButtons();
    // cwd_ stays empty when the getcwd assertion in SetUp failed, and then there is no folder to
    // return to.
    if (!cwd_.empty()) {
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }
}

bool MenuTest::shows(const char* picture, const IconCoords& c) {
    gfxtest::PngPtr png(Png_create(picture));
    if (png == nullptr)
        return false;
    gfxtest::BufferPtr want = gfxtest::make_buffer(720, 480, ColorSpace_RGB565);
    Png_show(png.get(), c.x, c.y, want.get());
    // Only the picture's own rectangle is compared, clipped to 720x480: a 130-wide picture at x
    // 600 is checked only through column 719.
    for (int y = c.y; y < c.y + png->height && y < 480; ++y)
        for (int x = c.x; x < c.x + png->width && x < 720; ++x)
            if (gfxtest::rgb565_at(buf_.get(), x, y) != gfxtest::rgb565_at(want.get(), x, y))
                return false;
    return true;
}

} // namespace menutest
