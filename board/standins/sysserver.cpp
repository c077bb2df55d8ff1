// sysserver.cpp - see sysserver.h.
#include "board/standins/sysserver.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "msg/msg_util.h"
#include "msg/share_mem.h"

namespace {

} // namespace

// Only these three Gets have larger zero-filled defaults; every other command falls back to 4
// bytes.
int SysServerDefaultSize(int command)
{
    switch (command) {
    case SYSCMD_SysDrvGetRecMode:
        return 20;
    case SYSCMD_SysDrvGetGPSFixData:
        return 80;
    case SYSCMD_SysDrvGetConfigData:
        return 164;
    default:
        return 4;
    }
}

namespace {

// The Set command whose value a Get returns: the same name with "Get" in
// place of "Set" (letter case aside), e.g. SysDrvGetGPSState - 310.
int set_of_get(int get)
{
    // The table is built once, on the first call. Each Get-named entry of a Get shape up to
    // GET_BOUNDED0 has its first "Get" changed to "Set" and is matched case-insensitively against
    // Set-shaped entries; a later match overwrites an earlier one.
    static const std::map<int, int> pairs = [] {
        std::map<int, int> m;
        int n = 0;
        const SysCmdInfo* t = SysCmdTable(&n);
        for (int i = 0; i < n; i++) {
            std::string name = t[i].name;
            size_t at = name.find("Get");
            if (at == std::string::npos || t[i].shape > SYS_SHAPE_GET_BOUNDED0)
                continue;
            name.replace(at, 3, "Set");
            for (int j = 0; j < n; j++)
                if (t[j].shape == SYS_SHAPE_SET && strcasecmp(t[j].name, name.c_str()) == 0)
                    m[t[i].number] = t[j].number;
        }
        return m;
    }();
    auto it = pairs.find(get);
    // -1 means no Set pairs with this command.
    return it == pairs.end() ? -1 : it->second;
}

// The AV state follows its target a little later, as the real processes do.
void settle(SysServerState& s, int64_t now)
{
    // For example, a stop at 10000 ms sets the deadline to 11500. A request at 11000 still sees 1,
    // and one at 11500 sees 0.
    if (s.avState != s.avTarget && now >= s.avChangeAt)
        s.avState = s.avTarget;
}

void av_towards(SysServerState& s, int target, int64_t now)
{
    s.avTarget = target;
    // Each new target restarts the delay, so a stop followed by a start within 1500 ms never shows
    // the stopped state.
    s.avChangeAt = now + SYSSERVER_AV_DELAY_MS;
}

void start_recording(SysServerState& s, int64_t now)
{
    s.recording = 1;
    // Every start is counted, including a repeated start while already recording.
    s.recStarts++;
    av_towards(s, 1, now);
}

void stop_recording(SysServerState& s, int64_t now)
{
    s.recording = 0;
    av_towards(s, 0, now);
}

std::vector<uint8_t> answer_of(SysServerState& s, int command, bool event_active)
{
    if (command == SYSCMD_SysDrvGetAVState) {
        int32_t v = s.avState;
        return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    }
    if (command == SYSCMD_SysDrvGetRecMode) {
        // The event bytes are overlaid on a copy for each answer, so the stored record keeps its
        // own values.
        std::vector<uint8_t> r(s.recMode, s.recMode + 20);
        r[3] = event_active ? 2 : 0;  // ledEvent
        r[16] = event_active ? 2 : 0; // recEvent
        return r;
    }
    // Otherwise the last payload of the paired Set comes back verbatim, whatever its length.
    int set = set_of_get(command);
    auto it = s.values.find(set);
    if (it != s.values.end())
        return it->second;
    const SysCmdInfo* info = SysCmdLookup(command);
    // With nothing set, bounded Gets answer empty, while exact Gets and unknown commands answer
    // zeros of the default size.
    bool bounded = info != nullptr && info->shape != SYS_SHAPE_GET_EXACT && info->shape != SYS_SHAPE_GET_EXACT_REGION;
    return std::vector<uint8_t>(bounded ? 0 : static_cast<size_t>(SysServerDefaultSize(command)), 0);
}

void take_set(SysServerState& s, int command, const std::vector<uint8_t>& data, int64_t now)
{
    // Every payload is stored. The record is replaced only when at least 20 bytes came, and
    // GetRecMode reads the record, not this map.
    s.values[command] = data;
    switch (command) {
    case SYSCMD_SysDrvSetRecMode:
        if (data.size() >= 20)
            memcpy(s.recMode, data.data(), 20);
        break;
    case SYSCMD_SysDoBootProc:
        start_recording(s, now);
        break;
    case SYSCMD_SysDrvAvStop:
        stop_recording(s, now);
        // The marker tells the after-request callback which file to create; that callback clears
        // it.
        s.marker = 1;
        break;
    default:
        break;
    }
}

void take_command(SysServerState& s, int command, int64_t now)
{
    switch (command) {
    case SYSCMD_SysDrvSetAvStart:
        start_recording(s, now);
        s.marker = 2;
        break;
    case SYSCMD_SysDrvAvPause:
    case SYSCMD_SysDrvMenuModeEnter:
        stop_recording(s, now);
        break;
    case SYSCMD_SysDrvSetParkingEnter:
        s.recMode[0] = 2;
        break;
    case SYSCMD_SysDrvSetDrivingEnter:
        s.recMode[0] = 1;
        break;
    default:
        break;
    }
}

} // namespace

bool SysServerHandle(SysServerState& s, SysMessage& m, int shm, int64_t now, bool event_active, SysRequestSeen* seen)
{
    // Settling first makes this request see the AV state as of `now`.
    settle(s, now);
    SysRequestSeen local;
    SysRequestSeen& got = seen != nullptr ? *seen : local;
    got.payload.clear();
    got.payloadRead = false;
    const int sender = m.sender;
    const SysCmdInfo* info = SysCmdLookup(m.command);
    // Commands missing from the table are handled as Sets.
    SysCmdShape shape = info != nullptr ? info->shape : SYS_SHAPE_SET;

    int length = m.length;
    // A payload is read only for lengths 1 to SYS_REGION_SIZE; a failed copy leaves it empty with
    // payloadRead false.
    if (length > 0 && length <= SYS_REGION_SIZE) {
        got.payload.resize(static_cast<size_t>(length));
        got.payloadRead = ShareMemCopyOut(shm, m.offset, got.payload.data(), length) == 0;
        if (!got.payloadRead)
            got.payload.clear();
    }
    // Answers go to the sender's own region (the first one for numbers
    // without a region).
    int answer_at = (sender >= 2 && sender <= 10) ? SysRegionOffset(sender) : 0;

    m.target = sender;
    switch (shape) {
    case SYS_SHAPE_GET_EXACT:
    case SYS_SHAPE_GET_EXACT_REGION:
    case SYS_SHAPE_GET_BOUNDED:
    case SYS_SHAPE_GET_BOUNDED0: {
        std::vector<uint8_t> a = answer_of(s, m.command, event_active);
        int n = static_cast<int>(a.size());
        // An oversized answer or a failed copy yields a reply of length 0.
        if (n > SYS_REGION_SIZE || ShareMemCopyIn(shm, answer_at, a.data(), n) != 0)
            n = 0;
        m.length = n;
        m.offset = answer_at;
        break;
    }
    case SYS_SHAPE_SET:
    case SYS_SHAPE_LOGIN:
        take_set(s, m.command, got.payload, now);
        // The offset is left as sent, so the reply points at the client's own payload.
        m.length = static_cast<int32_t>(got.payload.size());
        break;
    case SYS_SHAPE_AUTHORITY:
        // Every user is granted what it asked for: the data comes back in
        // its own region, unchanged.
        m.length = static_cast<int32_t>(got.payload.size());
        break;
    case SYS_SHAPE_SD_FORMAT:
        take_set(s, m.command, got.payload, now);
        return false; // its sender reads no answer
    case SYS_SHAPE_QUIT:
        s.quit = 1;
        return false;
    case SYS_SHAPE_NODATA:
    case SYS_SHAPE_AV_PAUSE:
        take_command(s, m.command, now);
        m.length = 0;
        break;
    }
    // A sender of 0 or less gets no reply, even though the state was updated.
    return sender > 0;
}

int SysServerServe(int qid, int shm, SysServerState& s, SysNowFn now, SysEventFn event, SysAfterFn after)
{
    // The loop ends after a quit request has been handled, or returns -1 when a receive fails.
    while (!s.quit) {
        SysMessage m;
        if (Msg_Rsv(qid, SYS_SERVER_TYPE, &m, sizeof m) < 0)
            return -1;
        // The handler rewrites `m` into the reply, so this copy gives the callback the request as
        // received.
        SysMessage request = m;
        SysRequestSeen seen;
        bool reply = SysServerHandle(s, m, shm, now(), event != nullptr && event(), &seen);
        if (after != nullptr)
            after(s, request, seen);
        if (reply)
            Msg_Send(qid, &m, sizeof m);
    }
    return 0;
}
