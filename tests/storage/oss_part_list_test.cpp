/*
 * Feeds hand-built ListParts answers to parse_part_list_page and checks what it reads and what it
 * refuses. The second argument is the marker the page was asked with; the page's own next marker
 * must lie beyond it, or a caller following the markers would not get to the end.
 */
#include "storage/oss_part_list.h"

#include <gtest/gtest.h>

#include <string>

namespace quevra::storage {
namespace {

// The ETag's quotes are written as entities, as in XML from the service, so the parser has to
// decode them: part 1 must come out as "E1" with its quotes.
std::string part(const std::string& number, const std::string& size = "1048576") {
    return "<Part><PartNumber>" + number + "</PartNumber><ETag>&quot;E" + number +
           "&quot;</ETag><HashCrc64ecma>42</HashCrc64ecma><Size>" + size + "</Size></Part>";
}

// An empty `next` leaves the marker element out altogether, which is how the row for a truncated
// page without a marker is made.
std::string page(const std::string& parts, const std::string& truncated = "false",
                 const std::string& next = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListPartsResult><UploadId>u</UploadId>" +
           (next.empty() ? "" : "<NextPartNumberMarker>" + next + "</NextPartNumberMarker>") +
           "<IsTruncated>" + truncated + "</IsTruncated>" + parts + "</ListPartsResult>";
}

TEST(PartListPage, ReadsPartsAndTheNextMarker) {
    auto last = parse_part_list_page(page(part("1") + part("10000", "17")), 0);
    ASSERT_TRUE(last) << last.error();
    ASSERT_EQ(last->parts.size(), 2u);
    EXPECT_EQ(last->parts[1].number, 10000);
    EXPECT_EQ(last->parts[1].size, 17u);
    EXPECT_EQ(last->parts[0].etag, "\"E1\"");
    EXPECT_EQ(last->parts[0].crc64, 42u);
    // 0 says that no page follows.
    EXPECT_EQ(last->nextMarker, 0);

    // Asked from marker 2 and answered with 4, so the listing moves forward.
    auto more = parse_part_list_page(page(part("3") + part("4"), "true", "4"), 2);
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(more->nextMarker, 4);
}

// A part number beyond an int once wrapped; a marker that did not grow (5, 3,
// 5, 3, ...) kept the upload asking for pages for ever.
TEST(PartListPage, RefusesWhatCannotBeAPartOrLeadsNowhere) {
    // 10000 is accepted above, which makes 10001 the first number too high. 4294967297 is 2^32 + 1
    // and would pass as part 1 if cut to 32 bits.
    const struct {
        const char* what;
        std::string xml;
        int marker;
    } rows[] = {
        {"part number 0", page(part("0")), 0},
        {"part number past the last", page(part("10001")), 0},
        {"part number beyond 32 bits", page(part("4294967297")), 0},
        {"negative part number", page(part("-1")), 0},
        {"size not a number", page(part("1", "12x")), 0},
        {"size missing", page("<Part><PartNumber>1</PartNumber></Part>"), 0},
        {"truncated without a marker", page(part("1"), "true"), 0},
        {"marker that stays", page(part("6"), "true", "5"), 5},
        {"marker that goes back", page(part("4"), "true", "3"), 5},
        {"marker past the last part", page(part("1"), "true", "10001"), 0},
        {"marker not a number", page(part("1"), "true", "five"), 0},
    };
    for (const auto& r : rows)
        EXPECT_FALSE(parse_part_list_page(r.xml, r.marker)) << r.what;
}

} // namespace
} // namespace quevra::storage
