// The gate of every call that acts on the machine: a test's recorder takes
// the call instead; outside a board (vboard build) it is refused.
#include <stdio.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace {
std::atomic<PlatRecorder*> s_recorder{nullptr};
} // namespace

PlatRecorder* plat_set_recorder(PlatRecorder* recorder) { return s_recorder.exchange(recorder); }

int plat_may_act(const char* call, const char* kind, const char* text, int* result) {
    PlatRecorder* r = s_recorder.load();
    if (r != nullptr) {
        *result = r->take(r, kind, text != nullptr ? text : "");
        return 0;
    }
    if (plat_in_board())
        return 1;
    const char* what = text != nullptr ? text : "";
    fprintf(stderr, "%s: not inside a virtual board, refused%s%s\n", call, *what ? ": " : "", what);
    *result = -1;
    return 0;
}
