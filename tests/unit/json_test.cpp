#include "utils/json.h"

#include <gtest/gtest.h>

namespace quevra {
namespace {

TEST(Json, KeepsNumbersExactlyAsWritten) {
    auto v = parse_json(R"({"result":[{"activity_id":202.50,"big":12345678901234567890,"neg":-80,"e":1.5e3}]})");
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

TEST(Json, KindsAndMembers) {
    auto v = parse_json(R"( {"s":"中文","t":true,"n":null,"o":{"k":"v"}} )");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->string_member("s"), "中文");
    EXPECT_TRUE(v->find("t")->boolean());
    EXPECT_EQ(v->find("n")->kind(), JsonValue::Kind::Null);
    EXPECT_EQ(v->find("o")->string_member("k"), "v");
    EXPECT_EQ(v->find("absent"), nullptr);
    EXPECT_FALSE(v->string_member("t")) << "not a string";
    EXPECT_EQ(json_quote("a\"b\\c\n中"), "\"a\\\"b\\\\c\\n中\"");
}

} // namespace
} // namespace quevra
