#pragma once
// The max-side rule: the longer side comes down to `max_side`, the other side
// follows in proportion and is truncated, never rounded to even. Nothing is
// enlarged; a side equal to the limit is within it; a square takes the
// portrait branch. Shared by frame capture and the re-encode.

#include "media/size.h"

namespace quevra::media {

Size apply_max_side(Size size, int max_side);

} // namespace quevra::media
