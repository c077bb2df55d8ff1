// enc_axis.h - the G-sensor thread of record mode.
#pragma once

struct EnvData;

// Thread body: passes the start gate, then reads "/dev/input/event2";
// returns only when the input device is missing.
int Axisthread(EnvData* env);
