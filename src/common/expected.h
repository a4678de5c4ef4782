#pragma once
// Moved to base/expected.h; this name stays until src/media includes the new one.
#include "base/expected.h"
