/*
 * Turns one page of a part listing into records, and refuses the whole page when a part lacks a
 * usable number or size.
 */
#include "storage/oss_part_list.h"

#include "base/text.h"
#include "storage/oss_xml.h"

namespace quevra::storage {

namespace {

std::optional<std::uint64_t> u64_of(const std::optional<std::string>& s) {
    return s ? parse_u64(*s) : std::nullopt;
}

std::optional<int> part_number(const std::optional<std::string>& s) {
    const auto v = u64_of(s);
    // The range is checked on the 64-bit value, so the cast to int below cannot lose digits.
    if (!v || *v < 1 || *v > kMaxPartNumber) return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace

Expected<PartListPage> parse_part_list_page(std::string_view xml, int marker) {
    PartListPage page;
    for (std::string_view p : xml_elements(xml, "Part")) {
        PartInfo info;
        const auto number = part_number(xml_text(p, "PartNumber"));
        const auto size = u64_of(xml_text(p, "Size"));
        if (!number || !size) return make_error("malformed part list");
        info.number = *number;
        info.size = *size;
        info.etag = xml_text(p, "ETag").value_or("");
        if (auto crc = xml_text(p, "HashCrc64ecma")) info.crc64 = parse_u64(*crc);
        page.parts.push_back(std::move(info));
    }
    // A page without IsTruncated counts as the last one and leaves nextMarker at 0.
    if (xml_text(xml, "IsTruncated").value_or("false") != "true") return page;
    const auto next = part_number(xml_text(xml, "NextPartNumberMarker"));
    // Asked with marker 1000, a next marker of 1000 is an error and 1001 is accepted.
    if (!next || *next <= marker) return make_error("part list pages do not advance");
    page.nextMarker = *next;
    return page;
}

} // namespace quevra::storage
