// playlist.h - the play list and the player launch screens.
#pragma once

struct EnvData;

int playListFxn(EnvData* env);
int launchDemo(EnvData* env);
