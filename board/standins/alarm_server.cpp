// alarm_server - the board's stand-in of the alarm process: reads the
// alarm queue (key 0x542C7AE6), traces every message as an `alarm` entry,
// and on an impact (7) or a manual trigger (8) has the recorder save an
// event clip and the system server report the event for the clip's length.
#include <stdio.h>

#include "board/proto.h"
#include "board/standins/standin.h"
#include "msg/alarm_msg_drv.h"
#include "msg/msg_util.h"
#include "platform/platform.h"

namespace {
constexpr int64_t kClipMs = 10000; // length of an event clip
}

int main(int argc, char** argv)
{
    plat_init("alarm_server");
    StandinShared* shared = standin_shared();
    int qid = Msg_Init(ALARM_MSG_KEY);
    if (qid < 0 || shared == nullptr) {
        fprintf(stderr, "alarm_server: no queue\n");
        return 1;
    }
    for (;;) {
        AlarmMessage m;
        if (Msg_Rsv(qid, 1, &m, sizeof m) < 0)
            return 1;
        vb_tracef("\"kind\":\"alarm\",\"event\":%d,\"argument\":%d,\"detail\":%d,\"detail2\":%d,\"detail3\":%d", m.event,
                  m.argument, m.detail, m.detail2, m.detail3);
        if (m.event == ALARMEVT_SendAlarmAxisTrigger || m.event == ALARMEVT_SendAlarmForceRecTrigger) {
            shared->clip_request = m.event == ALARMEVT_SendAlarmAxisTrigger ? 1 : 2;
            shared->event_until_ms = plat_mono_ms() + kClipMs;
        }
        if (m.event == ALARMEVT_SendAlarmQuitCmd)
            return 0;
    }
}
