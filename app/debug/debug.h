// debug.h - a screen of the controller.
#pragma once

struct EnvData;

int debugFxn(EnvData* env);
