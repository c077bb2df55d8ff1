// Start-up, dispatcher and signal handler of the controller (being written).
#include "app/main.h"

EnvData g_env;
EnvData* KYR_GetEnvData(void) { return &g_env; }
int dvrctl_main(int, char**) { return 0; }
