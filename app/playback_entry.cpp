// The process entry of `dvrctl_playback`: the controller as `dvrctl`, but
// the start-up opens the playback browser where it would enter record
// mode. No screen leads into the browser; on the virtual board this program
// is how users and tests reach it (`controller dvrctl_playback`).
#include "app/main.h"

int main(int argc, char** argv) { return dvrctl_main_opening(argc, argv, SCREEN_PLAYBACK); }
