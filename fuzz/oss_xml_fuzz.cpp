// The OSS XML answers: error bodies, the upload id, the completion's ETag and
// pages of the part list.

#include "fuzz_check.h"
#include "storage/oss_part_list.h"
#include "storage/oss_xml.h"

namespace {

using namespace quevra::storage;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes pick the marker the page was asked with.
    int marker = 0;
    if (size >= 2) {
        marker = (data[0] << 8 | data[1]) % (kMaxPartNumber + 1);
        data += 2;
        size -= 2;
    }
    const std::string xml = quevra::fuzz::text_of(data, size);
    for (const char* tag : {"Code", "Message", "RequestId", "UploadId", "ETag", "IsTruncated"}) {
        const auto text = xml_text(xml, tag);
        if (text) FUZZ_CHECK(text->size() <= xml.size());
    }
    for (std::string_view e : xml_elements(xml, "Part"))
        FUZZ_CHECK(e.data() >= xml.data() && e.data() + e.size() <= xml.data() + xml.size());

    auto page = parse_part_list_page(xml, marker);
    if (page) {
        for (const PartInfo& p : page->parts)
            FUZZ_CHECK(p.number >= 1 && p.number <= kMaxPartNumber);
        FUZZ_CHECK(page->nextMarker == 0 ||
                   (page->nextMarker > marker && page->nextMarker <= kMaxPartNumber));
    }
    FUZZ_CHECK(xml_unescape(xml_escape(xml)) == xml);
    return 0;
}
