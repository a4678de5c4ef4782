#pragma once
// Size, duration and frame rate of a video from one opening of the file: what
// preparation records for every video.

#include "media/getDurationFps.h"
#include "media/size.h"

#include <string>

namespace quevra::media {

struct VideoMeasures {
    Size size;                // as get_width_height gives it
    DurationFps duration_fps; // as get_duration_fps gives it
};

// The results and diagnostic lines of get_width_height and get_duration_fps,
// each {0, 0} with its own line on failure.
VideoMeasures measure_video(const std::string& input_file);

} // namespace quevra::media
