#include "tests/menus/menu_fixture.h"

#include <limits.h>
#include <unistd.h>

#include "gfx/Png.h"

namespace menutest {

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
    while (UIButtons_created() > 0)
        UIButtons_deleteButtons();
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
    for (int y = c.y; y < c.y + png->height && y < 480; ++y)
        for (int x = c.x; x < c.x + png->width && x < 720; ++x)
            if (gfxtest::rgb565_at(buf_.get(), x, y) != gfxtest::rgb565_at(want.get(), x, y))
                return false;
    return true;
}

} // namespace menutest
