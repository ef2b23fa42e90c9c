// The ASCII helpers live in platform/ascii.h, where the platform layer (DOS
// paths, the modem commands) can use them too.
#pragma once

#include "platform/ascii.h"
