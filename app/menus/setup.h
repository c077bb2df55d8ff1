// setup.h - a screen of the controller.
#pragma once

struct EnvData;

int settingFxn(EnvData* env);
