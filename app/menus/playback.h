// playback.h - a screen of the controller.
#pragma once

struct EnvData;

int playbackFxn(EnvData* env);
