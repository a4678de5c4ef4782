#pragma once

#include "common/expected.h"
#include "media/size.h"

#include <string>

namespace quevra::media {

// Size of the first decoded frame as OpenCV delivers it (turned upright by the
// file's rotation tag); {0, 0} when no frame can be read.
Size get_width_height(const std::string& input_file);

// The same measurement for callers that report the failure themselves.
Expected<Size> measure_first_frame(const std::string& input_file);

} // namespace quevra::media
