// enc.h - the record-mode screen and the helpers of its start.
#pragma once

#include "platform/dmai.h"

struct EnvData;

// The OSD attribute-window plane that sets the overlay's transparency.
struct UI_Object {
    Display_Handle hAttr;
    int transparencyEnable;
};

int encodeFxn(EnvData* env);
UI_Object* UI_create(void);
int setOsdTransparency(UI_Object* ui, int value);
void HandlerTimerDC(void);
