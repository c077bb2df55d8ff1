// msg_diag.h - the drivers' diagnostics. The build linked into the GPS
// programs (DVR_MSG_QUIET) prints none of them.
#pragma once

#include <stdio.h>

#if defined(DVR_MSG_QUIET) && DVR_MSG_QUIET
#define MSG_QUIET 1
#define MSG_DIAG(...) ((void)0)
#define MSG_DIAG_OUT(...) ((void)0)
#else
#define MSG_QUIET 0
#define MSG_DIAG(...) fprintf(stderr, __VA_ARGS__)
#define MSG_DIAG_OUT(...) (fprintf(stdout, __VA_ARGS__), fflush(stdout))
#endif
