#pragma once
// Turns a video by a multiple of 90 degrees, scales it by the max-side rule and
// re-encodes it to MP4 with H.264 (libx264) and AAC.

#include "common/commonVar.h"
#include "media/size.h"

#include <optional>
#include <string>

namespace quevra::media {

// Counter-clockwise quarter turns (0 to 3) for an angle in degrees, positive
// counter-clockwise; none for an angle that is not a multiple of 90.
std::optional<int> quarter_turns(int angle);

// Pixel format of the re-encode for a given output size (see README: 4:2:0 when
// both sides are even, 4:4:4 otherwise).
const char* output_pixel_format(Size output);

// `cpus` becomes the video encoder's thread count (0 or less: libx264 chooses);
// `bitrate` its average bit rate in FFmpeg notation ("1500k"). Timestamps are
// carried over unchanged. Audio, when the source has any, is re-encoded to
// AAC. False on any failure, with one diagnostic line; an incomplete output
// file is removed.
bool rotate_and_resize_video(const std::string& input_file, const std::string& output_file,
                             int angle, int cpus, int max_side = commonVar::MAX_SIDE,
                             const std::string& bitrate = "1000k");

} // namespace quevra::media
