// system_server - the board's stand-in of the recorder's system server:
// opens the queue and segment with key 14073, announces itself with
// "/tmp/system.pid" after a short delay, answers every command (see
// sysserver.h), traces each request as a `sys` entry and tells the
// recorder stand-in when to record and in which mode.
#include <stdio.h>
#include <unistd.h>

#include "board/proto.h"
#include "board/standins/standin.h"
#include "board/standins/sysserver.h"
#include "msg/msg_util.h"
#include "msg/share_mem.h"
#include "platform/platform.h"

namespace {

StandinShared* g_shared = nullptr;

int64_t board_now()
{
    return plat_mono_ms();
}

bool event_active()
{
    return g_shared != nullptr && g_shared->event_until_ms.load() > plat_mono_ms();
}

void touch(const char* path)
{
    FILE* f = fopen(path, "w");
    if (f != nullptr)
        fclose(f);
}

void after_request(SysServerState& s, const SysMessage& rq, const SysRequestSeen& seen)
{
    const SysCmdInfo* info = SysCmdLookup(rq.command);
    char name[64];
    vb_json_str(name, sizeof name, info != nullptr ? info->name : "?");
    std::string data;
    if (seen.payloadRead && !seen.payload.empty() && seen.payload.size() <= 164)
        data = ",\"data\":\"" + standin_hex(seen.payload.data(), seen.payload.size()) + "\"";
    vb_tracef("\"kind\":\"sys\",\"cmd\":%d,\"name\":%s,\"sender\":%d,\"len\":%d%s", rq.command, name, rq.sender,
              rq.length, data.c_str());
    if (g_shared != nullptr) {
        g_shared->rec_generation = s.recStarts;
        g_shared->recording = s.recording;
        g_shared->mode = s.recMode[0];
    }
    if (s.marker == 1)
        touch("/tmp/avstop.act");
    else if (s.marker == 2)
        touch("/tmp/avstart.act");
    s.marker = 0;
}

} // namespace

int main(int argc, char** argv)
{
    plat_init("system_server");
    g_shared = standin_shared();
    int shm = ShareMemInit(SYS_MSG_KEY);
    int qid = Msg_Init(SYS_MSG_KEY);
    if (shm < 0 || qid < 0) {
        fprintf(stderr, "system_server: no queue or segment\n");
        return 1;
    }
    plat_sleep_ms(static_cast<unsigned>(standin_int(STANDIN_SERVER_DELAY, 1000)));
    FILE* f = fopen("/tmp/system.pid", "w");
    if (f != nullptr) {
        fprintf(f, "%d\n", static_cast<int>(getpid()));
        fclose(f);
    }
    SysServerState state;
    return SysServerServe(qid, shm, state, board_now, event_active, after_request) == 0 ? 0 : 1;
}
