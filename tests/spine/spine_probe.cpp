// spine_probe - a test program for the virtual board: runs one of the
// controller's waits or lookups against the board's stand-ins and reports
// the outcome in the trace (kind "log"). Refuses to run outside a board.
//   spine_probe ready         WaitforSystemReady
//   spine_probe av TARGET     stop recording, then WaitforAVCondition(TARGET)
//   spine_probe lookup NAME   proc2pid(NAME)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "board/proto.h"
#include "devices/interface.h"
#include "msg/sys_msg_drv.h"
#include "platform/platform.h"

static void report(const char* fmt, int a, int b) {
    char msg[128];
    snprintf(msg, sizeof msg, fmt, a, b);
    char quoted[160];
    vb_json_str(quoted, sizeof quoted, msg);
    vb_tracef("\"kind\":\"log\",\"program\":\"spine_probe\",\"msg\":%s", quoted);
}

int main(int argc, char** argv) {
    plat_init("spine_probe");
    if (argc >= 2 && strcmp(argv[1], "ready") == 0) {
        report("ready %d%.0d", WaitforSystemReady(), 0);
    } else if (argc >= 3 && strcmp(argv[1], "av") == 0) {
        SysDrvInit(6);
        FILE* f = fopen(atoi(argv[2]) == 0 ? "/tmp/avstop.act" : "/tmp/avstart.act", "w");
        if (f) fclose(f);
        SysDrvAvStop(nullptr, 0);
        const int r = WaitforAVCondition(atoi(argv[2]));
        struct stat st;
        const int marker = stat(atoi(argv[2]) == 0 ? "/tmp/avstop.act" : "/tmp/avstart.act", &st) == 0;
        report("av result %d marker %d", r, marker);
    } else if (argc >= 3 && strcmp(argv[1], "lookup") == 0) {
        report("lookup %d%.0d", proc2pid(argv[2]), 0);
    } else {
        fprintf(stderr, "usage: spine_probe ready | av TARGET | lookup NAME\n");
        return 2;
    }
    return 0;
}
