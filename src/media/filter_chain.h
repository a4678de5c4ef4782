#pragma once
// A linear libavfilter graph: one buffer source, a chain of filters written
// as FFmpeg filter text, one buffer sink.

#include "base/expected.h"
#include "media/av_handles.h"

#include <string>

namespace quevra::media {

struct FilterChain {
    FilterGraphPtr graph;
    AVFilterContext* source = nullptr; // owned by graph
    AVFilterContext* sink = nullptr;   // owned by graph
};

// Frames pushed into the source carry timestamps in `time_base`. `threads`
// serves filters that work in slices (transpose); 1 keeps them on the caller.
Expected<FilterChain> make_video_chain(const AVCodecContext* decoder, AVRational time_base,
                                       AVRational frame_rate, const std::string& filters,
                                       int threads = 1);

Expected<FilterChain> make_audio_chain(const AVCodecContext* decoder, AVRational time_base,
                                       const std::string& filters);

} // namespace quevra::media
