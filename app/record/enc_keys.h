// enc_keys.h - the record-mode keys: the press classifier as the record
// screen runs it on every pass, and the key handler.
#pragma once

#include "platform/dmai.h"

struct EnvData;

// Classifies the snapshot of the last key event for `*key` (the code just
// received, or 0 on a time-out pass), with the record screen's own
// classifier state. On return `*key` is the code to act on, or 0.
// Returns keyAttribute2's result.
int EncKeyClassify(const KeyRecord* snapshot, int* key);
// Acts on one classified key code; always 0, never sets `leave`.
int keyAction(int code, Display_Handle display, EnvData* env, int* leave);
