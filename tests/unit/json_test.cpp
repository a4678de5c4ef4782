#include "utils/json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quevra {
namespace {

TEST(Json, KeepsNumbersExactlyAsWritten) {
    auto v = parse_json(
        R"({"result":[{"activity_id":202.50,"big":12345678901234567890,"neg":-80,"e":1.5e3}]})");
    ASSERT_TRUE(v) << v.error();
    const JsonValue& item = v->find("result")->items().at(0);
    EXPECT_EQ(item.find("activity_id")->text(), "202.50");
    EXPECT_EQ(item.find("big")->text(), "12345678901234567890");
    EXPECT_FALSE(item.find("big")->as_int64()) << "does not fit 64 bits";
    EXPECT_EQ(item.find("neg")->as_int64(), -80);
    EXPECT_FALSE(item.find("activity_id")->as_int64());
    EXPECT_EQ(item.find("e")->as_double(), 1500.0);
}

TEST(Json, RefusesMalformedInputWithoutThrowing) {
    const std::string deep(100000, '[');
    for (const std::string& bad : {std::string(""), std::string("{"), std::string("<html>"),
                                   std::string("{\"a\":1} trailing"), std::string("\"\xff\xfe\""),
                                   std::string("{\"a\":\"\xc3\"}"), deep})
        EXPECT_FALSE(parse_json(bad)) << bad.substr(0, 20);
}

// Nesting `depth` containers deep, cycling through the openers given.
std::string nested(std::size_t depth,
                   const std::vector<std::pair<std::string, std::string>>& kinds) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += kinds[i % kinds.size()].first;
    text += "0";
    for (std::size_t i = depth; i-- > 0;)
        text += kinds[i % kinds.size()].second;
    return text;
}

// A whole, well-formed answer nesting half a million containers (about 1 MB)
// once built a tree whose destruction recursed once per level and overflowed
// the stack; the parse must refuse it before building it.
TEST(Json, RefusesNestingDeeperThanTheLimit) {
    const std::vector<std::pair<std::string, std::string>> arrays{{"[", "]"}};
    const std::vector<std::pair<std::string, std::string>> objects{{"{\"a\":", "}"}};
    const std::vector<std::pair<std::string, std::string>> mixed{{"[", "]"}, {"{\"k\":", "}"}};
    for (const auto* kinds : {&arrays, &objects, &mixed}) {
        const std::string huge = nested(500000, *kinds);
        auto v = parse_json(huge);
        ASSERT_FALSE(v) << huge.substr(0, 12);
        EXPECT_NE(v.error().find("nested deeper than 512"), std::string::npos) << v.error();

        EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, *kinds))) << huge.substr(0, 12);
        EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, *kinds))) << huge.substr(0, 12);
        // Refused also when the deep value is followed by an error.
        EXPECT_FALSE(parse_json("[" + nested(400000, *kinds) + ",")) << huge.substr(0, 12);
    }
}

// A bounded answer may still hold millions of tiny values, each a node of the
// tree: the count is capped too, so a 16 MiB answer cannot take gigabytes.
TEST(Json, RefusesMoreValuesThanTheLimit) {
    const auto list = [](std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i)
            s += i ? ",0" : "0";
        return s + "]";
    };
    EXPECT_TRUE(parse_json(list(kMaxJsonValues - 1))) << "the array itself is a value too";
    auto v = parse_json(list(kMaxJsonValues));
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("more than"), std::string::npos) << v.error();
}

// Embedded NULs are bytes of the text, never its end; escaped ones stay in the
// string they belong to.
TEST(Json, NulBytesAreNeitherAnEndNorLost) {
    using namespace std::string_literals;
    EXPECT_FALSE(parse_json("{\"a\":1}\0{\"b\":2}"s));
    EXPECT_FALSE(parse_json("{\"a\":\"x\0y\"}"s)) << "raw control characters are not JSON";
    auto v = parse_json(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->string_member("a"), "x\0y"s);
}

// A lone surrogate escape once came out as the bytes of a surrogate: a string
// no reader accepts, so a record carrying it could not be read back.
TEST(Json, StringsAreUtf8WhateverTheirEscapes) {
    auto pair = parse_json(R"(["\ud83d\ude00","\u00e9"])");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(pair->items().at(0).text(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(pair->items().at(1).text(), "\xC3\xA9");
    for (const char* bad : {R"(["x\ude00"])", R"({"\udc00":1})", R"(["\ud83d"])", R"(["\ud83dx"])",
                            "[\"\xED\xB8\x80\"]", "[\"\xC0\xAF\"]", "[\"\xF4\x90\x80\x80\"]"})
        EXPECT_FALSE(parse_json(bad)) << bad;
}

TEST(Json, KindsAndMembers) {
    auto v = parse_json(R"( {"s":"中文","t":true,"n":null,"o":{"k":"v"}} )");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->string_member("s"), "中文");
    EXPECT_TRUE(v->find("t")->boolean());
    EXPECT_EQ(v->find("n")->kind(), JsonValue::Kind::Null);
    EXPECT_EQ(v->find("o")->string_member("k"), "v");
    EXPECT_EQ(v->find("absent"), nullptr);
    EXPECT_FALSE(v->string_member("t")) << "not a string";
}

TEST(Json, WriterEscapesStringsAndKeepsNumbersAsGiven) {
    JsonWriter w;
    w.start_object();
    w.key("s").string("a\"b\\c\n中");
    w.key("id").raw_number("202.50");
    w.key("list").start_array().int64(-80).uint64(18446744073709551615u).boolean(false).null();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              R"({"s":"a\"b\\c\n中","id":202.50,"list":[-80,18446744073709551615,false,null]})");
    auto back = parse_json(w.text());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->string_member("s"), "a\"b\\c\n中");
    EXPECT_EQ(back->find("id")->text(), "202.50");
}

} // namespace
} // namespace quevra
