// micomtool: MICOM operations run by hand or by a scenario inside a board
// (`exec /board/bin/micomtool ...`), the way the controller runs them.
//   micomtool version         prints the firmware version byte
//   micomtool upgrade FILE    loads an Intel HEX file and transfers it to
//                             the boot loader, then restarts the MICOM
//   micomtool power WHAT      one power-down sequence: off, reset, halt,
//                             key, timer, temp, low (battery) or restart
//                             (the controller's immediate reboot)
//   micomtool strobe N MS     N alive strobes on GPIO 0, MS ms of unit time
//                             apart, as the record-mode loop gives them
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "devices/hex2bin.h"
#include "devices/interface.h"
#include "platform/platform.h"

namespace {

int print_version(const char* when) {
    uint8_t v = 0;
    if (GetMicomVersion(&v) < 0) {
        fprintf(stderr, "micomtool: no MICOM\n");
        return -1;
    }
    printf("micomtool: %s version %d.%02d\n", when, v / 100, v % 100);
    return v;
}

int upgrade(const char* path) {
    if (print_version("current") < 0)
        return 1;
    std::vector<uint8_t> image(HEX_IMAGE_SIZE);
    HexRecTable table{};
    if (loadheximg(path, &table, image.data()) < 0) {
        fprintf(stderr, "micomtool: cannot load %s\n", path);
        return 1;
    }
    printf("micomtool: %d records loaded\n", table.data[0] != nullptr ? table.last + 1 : 0);
    if (DoMicomUpgrade(&table) < 0) {
        fprintf(stderr, "micomtool: transfer failed\n");
        return 1;
    }
    if (DoneMicomUpgrade() < 0) {
        fprintf(stderr, "micomtool: the MICOM did not restart\n");
        return 1;
    }
    return print_version("new") < 0 ? 1 : 0;
}

struct PowerDown {
    const char* what;
    int (*run)(const MicomSupply*);
};

int off(const MicomSupply*) { return PowerOff(); }
int reset(const MicomSupply*) { return PowerOfReset(); }
int halt(const MicomSupply*) { return PowerOfHalt(); }
int restart(const MicomSupply*) { return SystemRestart(nullptr); }

const PowerDown kPowerDowns[] = {
    {"off", off},
    {"reset", reset},
    {"halt", halt},
    {"key", PowerDownPowerKey},
    {"timer", PowerOffTimer},
    {"temp", PowerDownHighTemp},
    {"low", PowerDownLowBattery},
    {"restart", restart},
};

int power(const char* what) {
    for (const PowerDown& p : kPowerDowns)
        if (strcmp(p.what, what) == 0)
            return p.run(nullptr) < 0 ? 1 : 0;
    fprintf(stderr, "micomtool: no power-down named %s\n", what);
    return 2;
}

int strobe(int count, int ms) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            WatchDocResetPhase1();
        else
            WatchDocResetPhase2();
        plat_sleep_ms(static_cast<unsigned>(ms));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    plat_init("micomtool");
    if (argc == 2 && strcmp(argv[1], "version") == 0)
        return print_version("firmware") < 0 ? 1 : 0;
    if (argc == 3 && strcmp(argv[1], "upgrade") == 0)
        return upgrade(argv[2]);
    if (argc == 3 && strcmp(argv[1], "power") == 0)
        return power(argv[2]);
    if (argc == 4 && strcmp(argv[1], "strobe") == 0)
        return strobe(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: micomtool version | upgrade FILE | power off|reset|halt|key|timer|temp|low|restart | strobe N MS\n");
    return 2;
}
