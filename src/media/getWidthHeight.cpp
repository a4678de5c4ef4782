#include "media/getWidthHeight.h"

#include "common/diagnostics.h"
#include "media/ffmpeg_log.h"
#include "media/max_side.h"
#include "media/video_input.h"

namespace quevra::media {

Expected<Size> measure_size(const std::string& input_file) {
    route_ffmpeg_log();
    auto format = open_input(input_file);
    if (!format) return make_error(format.error());
    auto index = find_video_stream(format->get());
    if (!index) return make_error(index.error());
    return upright_size(format->get()->streams[*index]);
}

Size get_width_height(const std::string& input_file) {
    auto size = measure_size(input_file);
    if (!size) {
        diag("Error reading width and height: " + size.error());
        return {};
    }
    return *size;
}

Expected<Size> measure_scaled(const std::string& input_file, int max_side) {
    auto measured = measure_size(input_file);
    if (!measured) return make_error(measured.error());
    const Size scaled = apply_max_side(*measured, max_side);
    if (scaled.empty()) return make_error("picture too small for its size limit");
    return scaled;
}

} // namespace quevra::media
