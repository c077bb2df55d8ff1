// amixer: the board has no mixer; a setting is recorded in the trace.
#include "board/shim/shim.h"

namespace shim {

int tool_amixer(const Args& a) {
    trace_tool(a, 0);
    return 0;
}

} // namespace shim
