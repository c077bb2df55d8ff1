// The record-mode keys.
//
// Placeholder: the classifier runs with the record-mode hold times and no
// key does anything yet. The key actions replace this file whole.
#include "app/record/enc_keys.h"

#include "app/key.h"

namespace {
// The record screen's own classifier state.
KeyPressState s_keys = {&keyRulesRecord, 0, 0, 0, 0, 0, 0};
} // namespace

int EncKeyClassify(const KeyRecord* snapshot, int* key) { return keyAttribute2(&s_keys, snapshot, key); }

int keyAction(int, Display_Handle, EnvData*, int*) { return 0; }
