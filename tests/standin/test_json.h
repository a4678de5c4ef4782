#pragma once
// Reading answers in the tests.

#include <rapidjson/document.h>

#include <string>

namespace quevra::test {

inline rapidjson::Document parse_json(const std::string& body) {
    rapidjson::Document d;
    d.Parse(body.c_str(), body.size());
    return d;
}

// A refusal as the real backend gives it: a JSON object with a non-zero
// status and a message, and none of the fields a client reads on success.
inline ::testing::AssertionResult is_refusal(const std::string& body) {
    const auto d = parse_json(body);
    if (d.HasParseError() || !d.IsObject())
        return ::testing::AssertionFailure() << "not JSON: " << body;
    if (!d.HasMember("status") || !d["status"].IsInt() || d["status"].GetInt() == 0)
        return ::testing::AssertionFailure() << "status is not a non-zero number: " << body;
    if (!d.HasMember("msg")) return ::testing::AssertionFailure() << "no msg: " << body;
    for (const char* f : {"result", "key", "call_back"}) {
        if (d.HasMember(f)) return ::testing::AssertionFailure() << "has " << f << ": " << body;
    }
    return ::testing::AssertionSuccess();
}

} // namespace quevra::test
