// A stand-in product program for the refusal tests.
//   platform_probe FILE      plat_init, then create FILE (must never happen
//                            outside a board)
//   platform_probe --outside without plat_init: every board service must
//                            fail and reach nothing; exit 0 when they did
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "board/proto.h"
#include "platform/platform.h"

static int outside(void) {
    int bad = 0;
    bad |= vb_trace("\"kind\":\"probe\"") != -1;
    bad |= plat_settime(0) != -1;
    bad |= plat_reboot() != -1;
    bad |= plat_kill_all(SIGTERM) != -1;
    bad |= plat_micom_open() >= 0;
    bad |= plat_in_board() != 0;
    return bad ? 2 : 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--outside") == 0)
        return outside();
    plat_init("platform_probe");
    if (argc == 2) {
        int fd = open(argv[1], O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            close(fd);
    }
    return 0;
}
