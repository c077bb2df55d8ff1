// Fuzzes the two readers of system-server messages over one private
// segment (removed at exit): the driver's Get-reply plan with the bounded
// copy into a capacity-sized buffer, and the stand-in's request handling.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <vector>

#include "board/standins/sysserver.h"
#include "msg/share_mem.h"
#include "msg/sys_msg_drv.h"

namespace {

int g_shm = -1;

void remove_segment()
{
    if (g_shm >= 0)
        shmctl(g_shm, IPC_RMID, nullptr);
}

int segment()
{
    if (g_shm < 0) {
        key_t key = static_cast<key_t>(0x6F000000u | ((static_cast<unsigned>(getpid()) & 0xFFFFFu) << 4));
        g_shm = shmget(key, SHM_DRV_SIZE, IPC_CREAT | 0600);
        atexit(remove_segment);
    }
    return g_shm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 + sizeof(SysMessage))
        return 0;
    int shm = segment();
    if (shm < 0)
        return 0;
    SysCmdShape shape = static_cast<SysCmdShape>(data[0] % (SYS_SHAPE_GET_BOUNDED0 + 1));
    int capacity = (data[1] | (data[2] << 8)) % 4096;
    SysMessage reply;
    memcpy(&reply, data + 4, sizeof reply);

    int n = 0;
    SysGetReplyPlan(shape, capacity, &reply, &n);
    if (n < 0 || n > capacity)
        abort();
    std::vector<uint8_t> dst(static_cast<size_t>(capacity) + 1);
    if (n > 0)
        ShareMemCopyOut(shm, reply.offset, dst.data(), n);

    // The same bytes as a request to the stand-in.
    SysServerState state;
    SysRequestSeen seen;
    SysMessage request = reply;
    SysServerHandle(state, request, shm, 0, data[3] & 1, &seen);
    if (seen.payload.size() > SYS_REGION_SIZE)
        abort();
    return 0;
}
