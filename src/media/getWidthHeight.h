#pragma once

#include "base/expected.h"
#include "media/size.h"

#include <string>

namespace quevra::media {

// Size of the video's pictures as shown (turned upright by the file's rotation
// tag), from the file's header, without decoding a picture; {0, 0} when the
// file has no readable video stream.
Size get_width_height(const std::string& input_file);

// The same measurement for callers that report the failure themselves.
Expected<Size> measure_size(const std::string& input_file);

// That size brought down by the max-side rule: the size a frame
// capture or a re-encode of the file produces (before any turn). An error
// when it cannot be measured or comes out empty.
Expected<Size> measure_scaled(const std::string& input_file, int max_side);

} // namespace quevra::media
