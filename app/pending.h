// pending.h - declarations of units still being built, for the start-up
// and the dispatcher. Each moves to its unit's own header when it lands.
#pragma once

#include "app/main.h"
