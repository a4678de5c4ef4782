#pragma once
// One page of a ListParts answer, read strictly: the parts it names and where
// the next page starts.

#include "base/expected.h"
#include "storage/oss_client.h"

#include <string_view>
#include <vector>

namespace quevra::storage {

// A multipart upload has at most this many parts.
inline constexpr int kMaxPartNumber = 10000;

struct PartListPage {
    std::vector<PartInfo> parts;
    // The part number the next page starts after; 0 when this page is the last.
    int nextMarker = 0;
};

// Every part needs a number from 1 to 10000 and a size; a truncated page needs
// a next marker beyond `marker` (the one this page was asked with, 0 for the
// first), so following pages always ends.
Expected<PartListPage> parse_part_list_page(std::string_view xml, int marker);

} // namespace quevra::storage
