// enc_led.h - the LED thread of record mode: front lamps, GPS lamp and the
// security light bar.
#pragma once

struct EnvData;

// Thread body: passes the start gate, then one pass every 250 ms; never
// returns.
int ledthread(EnvData* env);
