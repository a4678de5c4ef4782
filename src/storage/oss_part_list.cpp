#include "storage/oss_part_list.h"

#include "storage/oss_xml.h"

#include <charconv>

namespace quevra::storage {

namespace {

std::optional<std::uint64_t> parse_u64(const std::optional<std::string>& s) {
    if (!s || s->empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    if (ec != std::errc() || p != s->data() + s->size()) return std::nullopt;
    return v;
}

std::optional<int> part_number(const std::optional<std::string>& s) {
    const auto v = parse_u64(s);
    if (!v || *v < 1 || *v > kMaxPartNumber) return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace

Expected<PartListPage> parse_part_list_page(std::string_view xml, int marker) {
    PartListPage page;
    for (std::string_view p : xml_elements(xml, "Part")) {
        PartInfo info;
        const auto number = part_number(xml_text(p, "PartNumber"));
        const auto size = parse_u64(xml_text(p, "Size"));
        if (!number || !size) return make_error("malformed part list");
        info.number = *number;
        info.size = *size;
        info.etag = xml_text(p, "ETag").value_or("");
        if (auto crc = xml_text(p, "HashCrc64ecma")) info.crc64 = parse_u64(crc);
        page.parts.push_back(std::move(info));
    }
    if (xml_text(xml, "IsTruncated").value_or("false") != "true") return page;
    const auto next = part_number(xml_text(xml, "NextPartNumberMarker"));
    if (!next || *next <= marker) return make_error("part list pages do not advance");
    page.nextMarker = *next;
    return page;
}

} // namespace quevra::storage
