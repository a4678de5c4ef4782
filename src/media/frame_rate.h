#pragma once

namespace quevra::media {

// Whole frames per second, halfway values to the even neighbour
// (29.97 -> 30, 12.5 -> 12, 7.5 -> 8).
int round_frame_rate(double fps);

} // namespace quevra::media
