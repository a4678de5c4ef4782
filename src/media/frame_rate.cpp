#include "media/frame_rate.h"

#include <cmath>

namespace quevra::media {

int round_frame_rate(double fps) {
    // std::lround rounds halfway cases away from zero; remainder() does not.
    const double lower = std::floor(fps);
    const double fraction = fps - lower;
    if (fraction > 0.5) return static_cast<int>(lower) + 1;
    if (fraction < 0.5) return static_cast<int>(lower);
    return std::fmod(lower, 2.0) == 0.0 ? static_cast<int>(lower) : static_cast<int>(lower) + 1;
}

} // namespace quevra::media
