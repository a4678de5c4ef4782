#pragma once

#include <string>

namespace quevra::media {

// Writes the frame at a random time (new for every call) to `output_file` as
// JPEG, whatever its extension, resized with nearest-neighbour sampling to the
// max-side size of the video's measured first frame. False on any failure,
// with one diagnostic line; the picture may then be missing.
bool extract_random_frame(const std::string& input_file, const std::string& output_file,
                          int max_side);

} // namespace quevra::media
