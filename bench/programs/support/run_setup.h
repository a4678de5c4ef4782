#pragma once
// The setup of a benchmark that runs the uploader headless against the
// stand-in: the stand-in with an empty media folder, and folders of clips
// that are copies of one seed clip with different hashes.

#include "support/standin_process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quevra::bench {

// Starts `standin` and makes the folder `media` inside its own folder; nullopt,
// said on standard error, when the stand-in does not start.
std::optional<std::filesystem::path> start_standin_with_media(test::StandinProcess& standin);

// Encodes a transport-stream clip of FFmpeg's test picture `testsrc2=<source>`
// with the video options given; false, said on standard error, on failure.
bool make_seed_clip(const std::filesystem::path& seed, const std::string& source,
                    const std::string& video_options);

// Writes clip0.mts ... clip<count-1>.mts into `folder`: copies of `seed` with
// a few bytes from a generator seeded with `rng_seed` after the last packet,
// so that no two hashes agree. Returns their bytes in all.
std::uintmax_t write_unique_copies(const std::filesystem::path& seed,
                                   const std::filesystem::path& folder, int count,
                                   std::uint64_t rng_seed);

} // namespace quevra::bench
