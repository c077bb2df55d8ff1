// reboot: the unit restarts (a new boot).
#include "board/proto.h"
#include "board/shim/shim.h"

namespace shim {

int tool_reboot(const Args& a) { return power_tool(a, VB_POWER_REBOOT); }

} // namespace shim
