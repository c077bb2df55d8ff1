// button_tables - what the menu screens show, as data: for each screen its
// title picture and its button table (slot index = position in the table,
// picture path, position record, visible flag). The screens draw from these
// tables; the picture generator of the build makes the pictures from them.
#pragma once

// Where a picture goes on the 720 x 480 screen, and the size of the picture
// drawn there (drawing itself uses the picture's own size).
struct IconCoords {
    int x;
    int y;
    int width;
    int height;
};

// One button picture. A table ends with an entry whose path is null.
struct IconEntry {
    const char* path;          // relative to the working directory
    const IconCoords* coords;  // shared by all pictures of one button
    int visible;               // drawn when the screen opens
};

#define PICS_DIR "data/pics/k7100/"

// The full-screen background shared by all menu screens, at (0, 0).
extern const IconEntry BackgroundPicture;

// Title pictures.
extern const IconEntry PlaybackTitle; // category screen
extern const IconEntry PlaylistTitle; // play list
extern const IconEntry SettingTitle;  // settings
extern const IconEntry FormatTitle;   // format question and formatting

// Position records of the settings screen.
extern const IconCoords homeIconCoords;
extern const IconCoords backIconCoords;
extern const IconCoords speakerIconCoords;
extern const IconCoords privacyIconCoords;
extern const IconCoords resolutionIconCoords;
extern const IconCoords parkingIconCoords;
extern const IconCoords shockIconCoords;
extern const IconCoords formatIconCoords;

// Button tables, slot by slot.
extern const IconEntry DefaultPlaybackIcon[];   // 16 slots
extern const IconEntry DefaultPlaylistIcon[];   // 11 slots
extern const IconEntry DefaultsettingIcon[];    // 76 slots
extern const IconEntry DefaultFormatMenuIcon[]; // 7 slots
extern const IconEntry DefaultFormatIcon[];     // 5 slots

// Slots of the settings table (the normal picture of each value; the
// highlighted and pressed pictures follow it).
enum {
    SETTING_SLOT_HOME = 0,
    SETTING_SLOT_BACK = 2,
    SETTING_SLOT_SPEAKER_1 = 4, // volume N at 4 + 3 (N - 1)
    SETTING_SLOT_SPEAKER_OFF = 16,
    SETTING_SLOT_PRIVACY_ON = 19,
    SETTING_SLOT_PRIVACY_OFF = 22,
    SETTING_SLOT_RESOLUTION_480P = 25, // then 720P at 28, 1080P at 31
    SETTING_SLOT_PARKING_SHOCK = 34,
    SETTING_SLOT_PARKING_MOTION = 37,
    SETTING_SLOT_PARKING_OFF = 40,
    SETTING_SLOT_SHOCK_1 = 43, // level N at 43 + 3 (N - 1)
    SETTING_SLOT_FORMAT = 73,
    SETTING_SLOT_COUNT = 76,
};

// Every menu screen's pictures, in the order the generator settles a
// picture's size: a picture named by two screens with different sizes is
// made at the size of the first screen here that names it.
struct MenuScreenPictures {
    const char* name;
    const IconEntry* title;
    const IconEntry* buttons;
};
enum { MENU_SCREEN_COUNT = 5 };
extern const MenuScreenPictures MenuScreens[MENU_SCREEN_COUNT];

// Number of entries of a table (up to its null path).
int IconTable_count(const IconEntry* table);
