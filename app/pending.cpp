// Placeholders for functions whose real units are still being built. Each
// does the least that lets the start-up and dispatcher run, with the
// success result the real function defines. Each names the work that
// replaces it; that work deletes its entries, and this file goes with the
// last of them.
#include "app/main.h"
