// pending.h - declarations of units still being built, for the start-up
// and the dispatcher. Each goes when its unit's own header lands.
#pragma once

#include "app/main.h"
