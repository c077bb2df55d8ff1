// aplay: the board has no sound card; playing is recorded in the trace.
#include "board/shim/shim.h"

namespace shim {

int tool_aplay(const Args& a) {
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
