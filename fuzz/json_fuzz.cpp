// The JSON tree every answer, record and file goes through: never deeper or
// larger than its limits, numbers kept as written, strings that quote and
// parse back to themselves.

#include "fuzz_check.h"
#include "utils/json.h"

namespace {

using quevra::JsonValue;

void quotes_back(const std::string& s) {
    quevra::JsonWriter w;
    w.string(s);
    auto back = quevra::parse_json(w.text());
    FUZZ_CHECK(back && back->is_string() && back->text() == s);
}

// `depth`: containers around v.
void walk(const JsonValue& v, std::size_t depth, std::size_t& count) {
    ++count;
    switch (v.kind()) {
    case JsonValue::Kind::Number:
        FUZZ_CHECK(!v.text().empty());
        (void)v.as_int64();
        (void)v.as_double();
        break;
    case JsonValue::Kind::String:
        quotes_back(v.text());
        break;
    case JsonValue::Kind::Array:
        FUZZ_CHECK(depth < quevra::kMaxJsonDepth);
        for (const JsonValue& item : v.items())
            walk(item, depth + 1, count);
        break;
    case JsonValue::Kind::Object:
        FUZZ_CHECK(depth < quevra::kMaxJsonDepth);
        for (const auto& [name, member] : v.members()) {
            FUZZ_CHECK(v.find(name) != nullptr);
            quotes_back(name);
            walk(member, depth + 1, count);
        }
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = quevra::fuzz::text_of(data, size);
    auto v = quevra::parse_json(text);
    if (!v) {
        FUZZ_CHECK(!v.error().empty());
        return 0;
    }
    std::size_t count = 0;
    walk(*v, 0, count);
    FUZZ_CHECK(count <= quevra::kMaxJsonValues);
    return 0;
}
