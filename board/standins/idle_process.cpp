// An idle board process that other programs find by name and kill:
// "tinyLauncher" and "INIT" (the name comes from the build).
#include "platform/platform.h"

#ifndef IDLE_NAME
#error IDLE_NAME must name the process
#endif

int main(int argc, char** argv)
{
    plat_init(IDLE_NAME);
    for (;;)
        plat_sleep_ms(60000);
}
