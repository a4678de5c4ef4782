#pragma once

#include "base/expected.h"
#include "media/size.h"

#include <string>

namespace quevra::media {

// Size of the first decoded frame as OpenCV delivers it (turned upright by the
// file's rotation tag); {0, 0} when no frame can be read.
Size get_width_height(const std::string& input_file);

// The same measurement for callers that report the failure themselves.
Expected<Size> measure_first_frame(const std::string& input_file);

// The first frame's size brought down by the max-side rule: the size a frame
// capture or a re-encode of the file produces (before any turn). An error
// when it cannot be measured or comes out empty.
Expected<Size> measure_scaled(const std::string& input_file, int max_side);

} // namespace quevra::media
