#pragma once

// Shell calls of shell32, ANSI variants.

#include "platform/wintypes.h"
