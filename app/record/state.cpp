// The record mode's supervisor state and its parking-limit table.
#include "app/record/state.h"

#include <new>

RecordState g_rec;

const std::array<int, 9> gTimeoutOfParking_tbs = {0, 1, 2, 4, 6, 12, 24, 36, 48};

void RecordState_reset(RecordState& s) {
    // Every member is an atomic word with its start value in the class.
    s.~RecordState();
    new (&s) RecordState();
}
