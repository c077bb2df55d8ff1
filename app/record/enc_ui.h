// enc_ui.h - the status thread of record mode: overlay, event prompts, the
// card watch, the server-state polling and the GPS clock correction.
#pragma once

struct EnvData;

// Thread body: clears the OSD, takes its buffer, passes the start gate,
// then one pass every 50 ms. Returns 0 when it ends.
int uithread(EnvData* env);
