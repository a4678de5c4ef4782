#pragma once
// Opening a media file for decoding: shared by the probes, the frame capture
// and the re-encode.

#include "base/expected.h"
#include "media/av_handles.h"

#include <string>

namespace quevra::media {

// Opens `path` and reads enough of it to know its streams.
Expected<InputFormatPtr> open_input(const std::string& path);

// Index of the file's main video stream, or an error for a file without one.
Expected<int> find_video_stream(AVFormatContext* format);

// A decoder for `stream`; `threads` 0 lets FFmpeg choose.
Expected<CodecContextPtr> open_decoder(const AVStream* stream, int threads);

// Filters that turn decoded pictures upright according to the stream's
// display matrix, as FFmpeg's own tools and OpenCV do, so that frames agree
// with the size OpenCV measures. Empty when no turn is needed.
std::string upright_filters(const AVStream* stream);

} // namespace quevra::media
