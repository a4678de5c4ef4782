#pragma once

#include <functional>
#include <string>

namespace quevra::media {

// Chooses the capture time in seconds from the start, given the clip's
// duration in seconds; the time is kept within [0, duration].
using TimePicker = std::function<double(double duration)>;

// Writes the frame at a random time (new for every call) to `output_file` as
// JPEG, whatever its extension, resized with nearest-neighbour sampling to the
// max-side size of the video's measured first frame. False on any failure,
// with one diagnostic line; the picture may then be missing.
bool extract_random_frame(const std::string& input_file, const std::string& output_file,
                          int max_side);

// The same at the time `pick_time` chooses.
bool extract_frame_at(const std::string& input_file, const std::string& output_file, int max_side,
                      const TimePicker& pick_time);

} // namespace quevra::media
