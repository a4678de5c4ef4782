#pragma once

#include <string>

namespace quevra::media {

struct DurationFps {
    double duration = 0; // seconds, exactly as FFmpeg reports the file's duration
    int fps = 0;         // rounded half to even

    friend bool operator==(const DurationFps&, const DurationFps&) = default;
};

// {0, 0} on any failure, with one diagnostic line.
DurationFps get_duration_fps(const std::string& input_file);

} // namespace quevra::media
