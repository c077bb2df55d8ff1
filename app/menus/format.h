// format.h - a screen of the controller.
#pragma once

struct EnvData;

int formatting_Fxn(EnvData* env);
