// halt and poweroff: the unit stops and stays off until it is powered on.
#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {

int tool_halt(const Args& a) { return power_tool(a, VB_POWER_HALT); }
int tool_poweroff(const Args& a) { return power_tool(a, VB_POWER_OFF); }

} // namespace shim
