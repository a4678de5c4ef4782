#include "storage/resumable_upload.h"

#include <gtest/gtest.h>

namespace quevra::storage {
namespace {

TEST(PartSize, OneMebibyteUntilTenThousandPartsNoLongerSuffice) {
    constexpr std::uint64_t MiB = 1048576;
    const struct {
        std::uint64_t size;
        std::uint64_t part;
    } cases[] = {
        {0, MiB},
        {5 * MiB + 3, MiB},
        {10000 * MiB, MiB},              // exactly 10,000 parts
        {10000 * MiB + 1, MiB + 1},      // one byte more: the smallest size that fits
        {10ULL * 1024 * MiB, 1073742},   // 10 GiB
        {100ULL * 1024 * MiB, 10737419}, // 100 GiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::uint64_t part = part_size_for(c.size);
        EXPECT_EQ(part, c.part);
        EXPECT_LE((c.size + part - 1) / part, kMaxParts) << "fits";
        if (part > MiB) {
            EXPECT_GT((c.size + part - 2) / (part - 1), kMaxParts)
                << "and is the smallest that does";
        }
    }
    EXPECT_EQ(part_size_for(5 * MiB, 4 * MiB), 4 * MiB) << "a larger preferred size is kept";
}

} // namespace
} // namespace quevra::storage
