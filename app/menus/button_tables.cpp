// button_tables - positions and pictures of the menu screens.
#include "app/menus/button_tables.h"

// Adjacent string literals join at compile time, so PIC("a.png") becomes PICS_DIR followed by
// "a.png" as one literal. The argument must therefore be a string literal, not a pointer.
#define PIC(p) PICS_DIR p

namespace {
// Covers the whole 720 x 480 screen from the top-left corner.
const IconCoords backgroundCoords = {0, 0, 720, 480};
const IconCoords titleCoords = {19, 15, 360, 44};
const IconCoords formatTitleCoords = {61, 43, 400, 30};

// category screen
const IconCoords pbHomeIconCoords = {649, 15, 59, 38};
// The category screen places its home and back pictures apart from the settings and play-list
// ones. Those pictures are made at the settings sizes, because the settings screen comes first in
// MenuScreens.
const IconCoords pbBackIconCoords = {19, 424, 116, 38};
// The four categories form a 2 x 2 grid of 180 x 160 tiles. The columns start at x 150 and 389, a
// 59-pixel gap after 150 + 180 = 330. The rows start at y 70 and 237, a 7-pixel gap after 70 + 160
// = 230.
const IconCoords normalIconCoords = {150, 70, 180, 160};
const IconCoords eventIconCoords = {389, 70, 180, 160};
const IconCoords motionIconCoords = {150, 237, 180, 160};
const IconCoords manualIconCoords = {389, 237, 180, 160};

// play list
const IconCoords listBarCoords = {633, 69, 85, 336};
// The up and down arrows sit inside the list bar, which spans x 633 to 718. The enter bar spans
// the full width between y 210 and 270.
const IconCoords upIconCoords = {665, 124, 38, 34};
const IconCoords enterBarCoords = {0, 210, 720, 60};
const IconCoords downIconCoords = {665, 323, 38, 34};

// format screens
const IconCoords formatPanelCoords = {37, 76, 646, 324};
// Yes and no are 130-pixel squares at the left and right of the panel, which spans x 37 to 683.
const IconCoords yesIconCoords = {79, 148, 130, 130};
const IconCoords noIconCoords = {511, 148, 130, 130};
} // namespace

const IconCoords homeIconCoords = {595, 29, 42, 34};
const IconCoords backIconCoords = {73, 413, 134, 28};
// The six settings form a 3 x 2 grid of 180 x 160 tiles. The columns start at x 53, 270 and 487,
// 217 apart. The rows start at y 68 and 236, 168 apart.
const IconCoords speakerIconCoords = {53, 68, 180, 160};
const IconCoords privacyIconCoords = {270, 68, 180, 160};
const IconCoords resolutionIconCoords = {487, 68, 180, 160};
const IconCoords parkingIconCoords = {53, 236, 180, 160};
const IconCoords shockIconCoords = {270, 236, 180, 160};
const IconCoords formatIconCoords = {487, 236, 180, 160};

const IconEntry BackgroundPicture = {PIC("background/background.png"), &backgroundCoords, 1};
const IconEntry PlaybackTitle = {PIC("playback/title_PLAYBACK.png"), &titleCoords, 1};
const IconEntry PlaylistTitle = {PIC("Play_List/title_playlist.png"), &titleCoords, 1};
const IconEntry SettingTitle = {PIC("setting/title_SETTING.png"), &titleCoords, 1};
const IconEntry FormatTitle = {PIC("SDformat/title_format.png"), &formatTitleCoords, 1};

// Home takes slots 0 and 1 and back takes 2 and 3. Category k (normal, event, motion, manual) then
// takes three pictures from slot 4 + 3k. Only the first picture of each button is drawn when the
// screen opens.
const IconEntry DefaultPlaybackIcon[] = {
    {PIC("buttons/home_button_01.png"), &pbHomeIconCoords, 1},
    {PIC("buttons/home_button_02.png"), &pbHomeIconCoords, 0},
    {PIC("buttons/back_button_01.png"), &pbBackIconCoords, 1},
    {PIC("buttons/back_button_02.png"), &pbBackIconCoords, 0},
    {PIC("playback/normal_icon_01.png"), &normalIconCoords, 1},
    {PIC("playback/normal_icon_02.png"), &normalIconCoords, 0},
    {PIC("playback/normal_icon_03.png"), &normalIconCoords, 0},
    {PIC("playback/event_icon_01.png"), &eventIconCoords, 1},
    {PIC("playback/event_icon_02.png"), &eventIconCoords, 0},
    {PIC("playback/event_icon_03.png"), &eventIconCoords, 0},
    {PIC("playback/motion_icon_01.png"), &motionIconCoords, 1},
    {PIC("playback/motion_icon_02.png"), &motionIconCoords, 0},
    {PIC("playback/motion_icon_03.png"), &motionIconCoords, 0},
    {PIC("playback/manual_icon_01.png"), &manualIconCoords, 1},
    {PIC("playback/manual_icon_02.png"), &manualIconCoords, 0},
    {PIC("playback/manual_icon_03.png"), &manualIconCoords, 0},
    {nullptr, nullptr, 0},
};

// The list bar comes first at slot 0. This puts home at 1, back at 3, up at 5, enter at 7 and down
// at 9, for 11 slots.
const IconEntry DefaultPlaylistIcon[] = {
    {PIC("Play_List/list_up_down_bar.png"), &listBarCoords, 1},
    {PIC("buttons/home_button_01.png"), &homeIconCoords, 1},
    {PIC("buttons/home_button_02.png"), &homeIconCoords, 0},
    {PIC("buttons/back_button_01.png"), &backIconCoords, 1},
    {PIC("buttons/back_button_02.png"), &backIconCoords, 0},
    {PIC("Play_List/up1.png"), &upIconCoords, 1},
    {PIC("Play_List/up2.png"), &upIconCoords, 0},
    {PIC("Play_List/list_enter1.png"), &enterBarCoords, 1},
    {PIC("Play_List/list_enter2.png"), &enterBarCoords, 0},
    {PIC("Play_List/down1.png"), &downIconCoords, 1},
    {PIC("Play_List/down2.png"), &downIconCoords, 0},
    {nullptr, nullptr, 0},
};

// Expands to three entries: name"1.png" with the given visible flag, then "2" and "3", both
// hidden. For example, TRIPLE("format", ...) gives setting/format1.png to format3.png. Each use
// therefore takes three slots, and name must be a literal.
#define TRIPLE(name, coords, vis) \
    {PIC("setting/" name "1.png"), &coords, vis}, {PIC("setting/" name "2.png"), &coords, 0}, \
        {PIC("setting/" name "3.png"), &coords, 0}

// Four button slots plus 24 triples make 76 entries, matching SETTING_SLOT_COUNT. For example,
// shock level 10 lands at 4 + 3 * 22 = 70 and format at 73. Only the first value of each setting
// is visible at open.
const IconEntry DefaultsettingIcon[] = {
    {PIC("buttons/home_button_01.png"), &homeIconCoords, 1},
    {PIC("buttons/home_button_02.png"), &homeIconCoords, 0},
    {PIC("buttons/back_button_01.png"), &backIconCoords, 1},
    {PIC("buttons/back_button_02.png"), &backIconCoords, 0},
    TRIPLE("speaker_01_", speakerIconCoords, 1),
    TRIPLE("speaker_02_", speakerIconCoords, 0),
    TRIPLE("speaker_03_", speakerIconCoords, 0),
    TRIPLE("speaker_04_", speakerIconCoords, 0),
    TRIPLE("speaker_off", speakerIconCoords, 0),
    TRIPLE("privacy", privacyIconCoords, 1),
    TRIPLE("privacy_off", privacyIconCoords, 0),
    TRIPLE("resolution_480P", resolutionIconCoords, 1),
    TRIPLE("resolution_720P", resolutionIconCoords, 0),
    TRIPLE("resolution_1080P", resolutionIconCoords, 0),
    TRIPLE("parking_shock", parkingIconCoords, 1),
    TRIPLE("parking_motion_", parkingIconCoords, 0),
    TRIPLE("parking_off_", parkingIconCoords, 0),
    TRIPLE("shock_01_", shockIconCoords, 1),
    TRIPLE("shock_02_", shockIconCoords, 0),
    TRIPLE("shock_03_", shockIconCoords, 0),
    TRIPLE("shock_04_", shockIconCoords, 0),
    TRIPLE("shock_05_", shockIconCoords, 0),
    TRIPLE("shock_06_", shockIconCoords, 0),
    TRIPLE("shock_07_", shockIconCoords, 0),
    TRIPLE("shock_08_", shockIconCoords, 0),
    TRIPLE("shock_09_", shockIconCoords, 0),
    TRIPLE("shock_10_", shockIconCoords, 0),
    TRIPLE("format", formatIconCoords, 1),
    {nullptr, nullptr, 0},
};

#undef TRIPLE

// The question panel is slot 0, yes takes 1 to 3 and no takes 4 to 6. Only the panel, yes1 and no1
// are drawn at open.
const IconEntry DefaultFormatMenuIcon[] = {
    {PIC("SDformat/format_Q.png"), &formatPanelCoords, 1},
    {PIC("SDformat/yes1.png"), &yesIconCoords, 1},
    {PIC("SDformat/yes2.png"), &yesIconCoords, 0},
    {PIC("SDformat/yes3.png"), &yesIconCoords, 0},
    {PIC("SDformat/no1.png"), &noIconCoords, 1},
    {PIC("SDformat/no2.png"), &noIconCoords, 0},
    {PIC("SDformat/no3.png"), &noIconCoords, 0},
    {nullptr, nullptr, 0},
};

// Every picture is hidden at open. The formatting screen turns slots 0 to 2 for progress and then
// shows 3 or 4 by slot number.
const IconEntry DefaultFormatIcon[] = {
    {PIC("SDformat/formatting1.png"), &formatPanelCoords, 0},
    {PIC("SDformat/formatting2.png"), &formatPanelCoords, 0},
    {PIC("SDformat/formatting3.png"), &formatPanelCoords, 0},
    {PIC("SDformat/format_ok.png"), &formatPanelCoords, 0},
    {PIC("SDformat/rebooting.png"), &formatPanelCoords, 0},
    {nullptr, nullptr, 0},
};

// The settings screen comes first: it is the menu's root and shares the
// home and back pictures with the play list at the same size, while the
// category screen states other sizes for them.
const MenuScreenPictures MenuScreens[MENU_SCREEN_COUNT] = {
    {"setting", &SettingTitle, DefaultsettingIcon},
    {"playlist", &PlaylistTitle, DefaultPlaylistIcon},
    {"playback", &PlaybackTitle, DefaultPlaybackIcon},
    {"format_menu", &FormatTitle, DefaultFormatMenuIcon},
    {"formatting", &FormatTitle, DefaultFormatIcon},
};

// Returns 0 for a null table. Otherwise it returns the index of the null-path terminator, which is
// not counted; DefaultPlaylistIcon gives 11.
int IconTable_count(const IconEntry* table) {
    int n = 0;
    while (table != nullptr && table[n].path != nullptr)
        n++;
    return n;
}
