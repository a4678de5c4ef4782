#include "media/getWidthHeight.h"

#include "common/diagnostics.h"
#include "media/max_side.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <exception>

namespace quevra::media {

Expected<Size> measure_first_frame(const std::string& input_file) {
    try {
        // VideoCapture releases itself on every path out of this scope.
        cv::VideoCapture capture(input_file, cv::CAP_FFMPEG);
        if (!capture.isOpened()) return make_error("cannot open " + input_file);
        cv::Mat frame;
        if (!capture.read(frame) || frame.empty())
            return make_error("no frame can be read from " + input_file);
        return Size{frame.cols, frame.rows};
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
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
