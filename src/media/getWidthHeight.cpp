#include "media/getWidthHeight.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/max_side.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <exception>

namespace quevra::media {

namespace {

Expected<Size> read_first_frame(const std::string& input_file) {
    // OpenCV keeps FFmpeg's log callback but lowers its level to errors when
    // it opens a capture; ours must be in place first, or FFmpeg's lines from
    // the opening reach standard error unmarked.
    route_ffmpeg_log();
    // VideoCapture releases itself on every path out of this scope.
    cv::VideoCapture capture(input_file, cv::CAP_FFMPEG);
    if (!capture.isOpened()) return make_error("cannot open " + input_file);
    cv::Mat frame;
    if (!capture.read(frame) || frame.empty())
        return make_error("no frame can be read from " + input_file);
    return Size{frame.cols, frame.rows};
}

} // namespace

Expected<Size> measure_first_frame(const std::string& input_file) {
    Expected<Size> size = make_error("unknown failure");
    try {
        size = read_first_frame(input_file);
    } catch (const std::exception& e) {
        size = make_error(e.what());
    }
    route_ffmpeg_log(); // back to warnings
    return size;
}

Size get_width_height(const std::string& input_file) {
    auto size = measure_first_frame(input_file);
    if (!size) {
        diag("Error reading width and height: " + size.error());
        return {};
    }
    return *size;
}

Expected<Size> measure_scaled(const std::string& input_file, int max_side) {
    auto measured = measure_first_frame(input_file);
    if (!measured) return make_error(measured.error());
    const Size scaled = apply_max_side(*measured, max_side);
    if (scaled.empty()) return make_error("picture too small for its size limit");
    return scaled;
}

} // namespace quevra::media
