#include "media/max_side.h"

namespace quevra::media {

Size apply_max_side(Size size, int max_side) {
    const int w = size.width;
    const int h = size.height;
    // The quotient is formed first on purpose: 2148 x 1074 must give 1920 x 959,
    // which (1074 * 1920) / 2148 would not.
    if (w > h) {
        if (w <= max_side) return size;
        const double scale = static_cast<double>(max_side) / w;
        return {max_side, static_cast<int>(h * scale)};
    }
    if (h <= max_side) return size;
    const double scale = static_cast<double>(max_side) / h;
    return {static_cast<int>(w * scale), max_side};
}

} // namespace quevra::media
