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

} // namespace quevra::media
