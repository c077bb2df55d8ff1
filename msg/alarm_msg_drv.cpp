// alarm_msg_drv.cpp - see alarm_msg_drv.h.
#include "msg/alarm_msg_drv.h"

#include <string.h>

#include "msg/msg_diag.h"
#include "msg/msg_util.h"

namespace {

// Starts at 1 and is restored to 1 on exit or on a bad SetAlarmProcId; send_event never reads it.
int gProcId = 1; // stored, never sent
// Stays -1 until an init or AlarmSaveQid succeeds, and sends made before then pass -1 to Msg_Send.
int gAlarmQid = -1;

// target is the leading type word that Msg_Send uses as the queue message type, so 28 - 4 = 24
// bytes travel as the body; unused detail fields stay zero from the memset.
int send_event(int event, int argument, int detail, int detail2, int detail3)
{
    AlarmMessage m;
    memset(&m, 0, sizeof m);
    m.target = 1;
    m.sender = 0;
    m.event = event;
    m.argument = argument;
    m.detail = detail;
    m.detail2 = detail2;
    m.detail3 = detail3;
    return Msg_Send(gAlarmQid, &m, sizeof m);
}

struct EventName {
    int code;
    const char* name;
};
// Built from the same .def as the enum and the send functions, so names, codes and functions stay
// in step.
constexpr EventName kEvents[] = {
#define ALARM_EVT(code, name, args) {code, #name},
#include "msg/alarm_msg_events.def"
#undef ALARM_EVT
};

} // namespace

// A linear scan; with duplicate codes the first entry wins.
const char* AlarmEventName(int code)
{
    for (const EventName& e : kEvents)
        if (e.code == code)
            return e.name;
    return nullptr;
}

// Queue and process number are stored only when the queue opens.
int AlarmDrvInitKey(int proc, int key)
{
    int qid = Msg_Init(key);
    if (qid < 0) {
        MSG_DIAG_OUT("AlarmMsgDrv: Error\nMessage queue init fail");
        return -1;
    }
    gAlarmQid = qid;
    gProcId = proc;
    return 0;
}

int AlarmDrvInit(int proc)
{
    return AlarmDrvInitKey(proc, ALARM_MSG_KEY);
}

// Only the stored values are reset; the queue itself is not removed.
int AlarmDrvExit(void)
{
    gProcId = 1;
    gAlarmQid = -1;
    return 0;
}

void SetAlarmProcId(int proc)
{
    // Accepts 1 to 15; anything else, such as 16, leaves the number at 1.
    if (proc >= 1 && proc <= 15) {
        gProcId = proc;
        return;
    }
    MSG_DIAG_OUT("AlarmMsgDrv: Error\nError Process ID");
    gProcId = 1;
}

void AlarmSaveQid(int qid)
{
    gAlarmQid = qid;
}

int AlarmGetProcId(void)
{
    return gProcId;
}

int AlarmGetQid(void)
{
    return gAlarmQid;
}

// Each macro turns one .def entry into a send function; the suffix chooses which message fields
// carry the parameters.
#define ALARM_DEF_NONE(code, name) \
    int name(void) { return send_event(code, 0, 0, 0, 0); }
#define ALARM_DEF_ARGUMENT(code, name) \
    int name(int value) { return send_event(code, value, 0, 0, 0); }
#define ALARM_DEF_DETAIL(code, name) \
    int name(int detail) { return send_event(code, 0, detail, 0, 0); }
#define ALARM_DEF_DETAIL23(code, name) \
    int name(int detail2, int detail3) { return send_event(code, 0, 0, detail2, detail3); }
// The args column is pasted onto ALARM_DEF_, so ARGUMENT selects ALARM_DEF_ARGUMENT.
#define ALARM_EVT(code, name, args) ALARM_DEF_##args(code, name)
#include "msg/alarm_msg_events.def"
#undef ALARM_EVT
