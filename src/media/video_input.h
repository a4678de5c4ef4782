#pragma once
// Opening a media file for decoding: shared by the probes, the frame capture
// and the re-encode.

#include "base/expected.h"
#include "media/av_handles.h"
#include "media/getDurationFps.h"
#include "media/size.h"

#include <string>

namespace quevra::media {

// What an opening prepares for. `headers` serves the measurements (size,
// duration, frame rate): a video stream whose size the file's header gives
// has no picture decoded, and the packets read to learn the streams are not
// kept. `pictures` prepares every stream for decoding from the start.
enum class Reading { pictures, headers };

// Opens `path` and reads enough of it to know its streams.
Expected<InputFormatPtr> open_input(const std::string& path, Reading reading = Reading::pictures);

// Index of the file's main video stream, or an error for a file without one.
Expected<int> find_video_stream(AVFormatContext* format);

// A file opened at its main video stream.
struct VideoInput {
    InputFormatPtr format;
    int index = -1;
    AVStream* stream() const { return format->streams[index]; }
};

// open_input and find_video_stream in one: what every reader of a video needs.
Expected<VideoInput> open_video_input(const std::string& path, Reading reading = Reading::pictures);

// A decoder for `stream`; `threads` 0 lets FFmpeg choose.
Expected<CodecContextPtr> open_decoder(const AVStream* stream, int threads);

// The clockwise turn (0, 90, 180 or 270 degrees) that shows the stream's
// pictures upright according to its display matrix; 0 for other angles.
int upright_turn(const AVStream* stream);

// The stream's picture size as shown: its coded size, sides swapped by a
// quarter turn. An error when the file's header gives no size.
Expected<Size> upright_size(const AVStream* stream);

// That size brought down by the max-side rule: the size a frame capture or a
// re-encode of the stream produces (before any turn). An error when it cannot
// be measured or comes out empty.
Expected<Size> scaled_size(const AVStream* stream, int max_side);

// The file's duration and the stream's frame rate.
Expected<DurationFps> read_duration_fps(const AVFormatContext* format, const AVStream* stream);

// Filters that make that turn, as FFmpeg's own tools do, so that frames agree
// with the measured size. Empty when no turn is needed.
std::string upright_filters(const AVStream* stream);

} // namespace quevra::media
