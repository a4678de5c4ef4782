/*
 * Pins the exact text of query strings. encode_query joins names and values with = and &,
 * percent-encodes their UTF-8 bytes and writes a space as +, while query_value_text and
 * format_real show the form numbers take as text. The checks compare whole strings, so a change in
 * hex letter case, field order or separator fails here.
 */
#include "utils/query.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quevra {
namespace {

// Each input serves as name and as value, so one comparison shows that both sides of = are encoded
// alike. The NUL case gives its length, since a plain literal would end at its first byte.
TEST(QueryEncoding, EncodesBytesAsTheBackendExpects) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b", "a+b"},
        {"/", "%2F"},
        {"中", "%E4%B8%AD"},
        {"AZaz09_.-~", "AZaz09_.-~"},
        {"+&=?%", "%2B%26%3D%3F%25"},
        {"C:\\视频\\a b.mp4", "C%3A%5C%E8%A7%86%E9%A2%91%5Ca+b.mp4"},
        {std::string("\x00\xff", 2), "%00%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_query({{c.in, c.in}}), c.out + "=" + c.out) << c.in;
}

TEST(QueryEncoding, IntegersAndRealsAsText) {
    EXPECT_EQ(query_value_text(std::int64_t{-1}), "-1");
    EXPECT_EQ(query_value_text(std::int64_t{0}), "0");
    const struct {
        double v;
        const char* text;
    } reals[] = {{12.0, "12.0"},    {12.35, "12.35"},
                 {0.1, "0.1"},      {0.0, "0.0"},
                 {29.97, "29.97"},  {-2.5, "-2.5"},
                 {1e-5, "0.00001"}, {10.010000000000002, "10.010000000000002"}};
    // A whole number keeps one decimal (12.0), a small one gets no exponent (0.00001), and digits
    // appear only as far as reading back needs them.
    for (const auto& r : reals) {
        const std::string t = format_real(r.v);
        EXPECT_EQ(t, r.text);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), r.v) << "must read back exactly: " << t;
    }
}

TEST(QueryEncoding, KeepsFieldOrderWithoutLeadingQuestionMark) {
    const QueryFields fields = {{"uid", std::string("10001")},
                                {"activity_id", std::int64_t{-1}},
                                {"duration", 3.0},
                                {"name", std::string("张 三")},
                                {"a", std::string()}};
    EXPECT_EQ(encode_query(fields),
              "uid=10001&activity_id=-1&duration=3.0&name=%E5%BC%A0+%E4%B8%89&a=");
    EXPECT_EQ(encode_query({}), "");
}

} // namespace
} // namespace quevra
