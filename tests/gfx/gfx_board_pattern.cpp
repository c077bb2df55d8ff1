// gfx_board_pattern - a test program for the virtual board: draws a test
// pattern on the OSD through the graphics units, the way the controller's
// screens do (background picture, title picture, filled bars, text), shows
// it, reports it in the trace and idles. The board test runs it on a board
// without the controller. Refuses to run outside a board sandbox.
#include <stdio.h>

#include "app/menus/button_tables.h"
#include "board/proto.h"
#include "gfx/Png.h"
#include "gfx/Screen.h"
#include "gfx/Text.h"
#include "platform/dmai.h"
#include "platform/platform.h"

int main() {
    plat_init("gfx_board_pattern");
    Dmai_init();
    Display_Handle d = Display_create(nullptr, &Display_Attrs_DM365_OSD_DEFAULT);
    Font_Handle font = Font_create("fonts/decker.ttf");
    Png_Handle bg = Png_create(BackgroundPicture.path);
    Png_Handle title = Png_create(SettingTitle.path);
    Buffer_Handle buf = nullptr;
    if (d == nullptr || font == nullptr || bg == nullptr || title == nullptr || Display_get(d, &buf) < 0) {
        fprintf(stderr, "gfx_board_pattern: cannot open the display, font or pictures\n");
        return 1;
    }
    Png_show(bg, 0, 0, buf);
    Png_show(title, SettingTitle.coords->x, SettingTitle.coords->y, buf);
    const int bars[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (int i = 0; i < 4; i++)
        Screen_fill(buf, 100 + 130 * i, 200, 120, 60, bars[i], bars[i]);
    Screen_clear(buf, 100, 300, 520, 60);
    Text_showFillBg(font, "PATTERN 42", 22, 120, 345, buf, 0);
    Display_put(d, buf);
    vb_trace("\"kind\":\"log\",\"program\":\"gfx_board_pattern\",\"msg\":\"drawn\"");
    for (;;)
        plat_sleep_ms(1000);
}
