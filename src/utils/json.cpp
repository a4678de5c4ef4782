/*
 * Parses JSON text into a JsonValue tree and writes JSON through a chainable wrapper, both on
 * RapidJSON. While parsing, the reader sends events to TreeBuilder, which keeps open containers on
 * one stack and keys awaiting their values on another; each finished value moves into its parent
 * or becomes the root. Limits on value count and depth are checked before a value is stored, and a
 * handler that returns false stops the reader. Numbers stay text until a caller asks for an
 * integer or a double.
 */
#include "utils/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstdlib>

namespace quevra {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// RapidJSON checks the input's bytes but turns a lone "\udc00" escape into the
// bytes of a surrogate, which no later reader (ours included) accepts.
bool valid_utf8(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would pass U+10FFFF,
        // so they get length 0 just like stray continuation bytes.
        const std::size_t len = b >= 0xC2 && b <= 0xDF   ? 2
                                : b >= 0xE0 && b <= 0xEF ? 3
                                : b >= 0xF0 && b <= 0xF4 ? 4
                                                         : 0;
        // Comparing with n - i, which is at least 1 here, cannot wrap, and it guarantees that the
        // second byte read below exists.
        if (len == 0 || n - i < len) return false;
        // The second byte's range depends on the first (RFC 3629, section 4).
        const auto c = static_cast<unsigned char>(s[i + 1]);
        // The raised lower bounds exclude overlong forms, the lowered upper bounds surrogates and
        // values past the end of Unicode. ED B0 80, which is U+DC00, fails because B0 is above 9F.
        const unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        if (c < lo || c > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Builds JsonValue from RapidJSON's SAX events; numbers arrive as raw text.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  public:
    bool Null() { return admit() && add(JsonValue::make(JsonValue::Kind::Null)); }
    bool Bool(bool b) { return admit() && add(JsonValue::make(JsonValue::Kind::Bool, {}, b)); }
    // Keeping the source digits avoids rounding: an integer above 2^53 would lose digits as a
    // double.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return admit() && add(JsonValue::make(JsonValue::Kind::Number, std::string(s, n)));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return admit() && text_ok(s, n) &&
               add(JsonValue::make(JsonValue::Kind::String, std::string(s, n)));
    }
    // A key is not counted as a value. It waits on keys_ until its value is complete, which for a
    // container means at its end event.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (!text_ok(s, n)) return false;
        keys_.emplace_back(s, n);
        return true;
    }
    bool StartObject() { return open(JsonValue::Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Why the builder stopped the parse; empty when it did not.
    const std::string& refusal() const { return refusal_; }
    // Moves the tree out, so call it once, after a parse that succeeded.
    JsonValue take_root() { return std::move(root_); }

  private:
    bool text_ok(const char* s, rapidjson::SizeType n) {
        if (valid_utf8(s, n)) return true;
        refusal_ = "a string that is not UTF-8 (a lone surrogate escape)";
        return false;
    }
    // Containers are counted when they open, so close() adds them without counting again: [1,2]
    // makes three values.
    bool admit() {
        if (++values_ <= kMaxJsonValues) return true;
        refusal_ = "more than " + std::to_string(kMaxJsonValues) + " values";
        return false;
    }
    bool open(JsonValue::Kind kind) {
        if (!admit()) return false;
        // The stack size is the number of containers already open, so exactly kMaxJsonDepth may be
        // nested; scalars inside the deepest one still pass.
        if (stack_.size() >= kMaxJsonDepth) {
            refusal_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        stack_.push_back(JsonValue::make(kind));
        return true;
    }
    bool close() {
        // The container must leave the stack before add() runs, or add() would take it for its own
        // parent.
        JsonValue v = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(v));
    }
    bool add(JsonValue v) {
        // An empty stack means the value is the outermost one, whether a scalar or a container
        // just closed.
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        JsonValue& parent = stack_.back();
        if (parent.is_array()) {
            parent.push_item(std::move(v));
        } else {
            // The last key belongs to the innermost pending member. In {"a":{"b":1}} the keys are
            // a, b; the 1 takes b, then the closing inner object takes a.
            parent.push_member(std::move(keys_.back()), std::move(v));
            keys_.pop_back();
        }
        return true;
    }

    // Containers opened but not yet closed, outermost first; they are held by value, so each is
    // moved into its parent only once complete.
    std::vector<JsonValue> stack_;
    std::vector<std::string> keys_;
    JsonValue root_;
    std::size_t values_ = 0;
    std::string refusal_;
};

} // namespace

JsonValue JsonValue::make(Kind kind, std::string text, bool b) {
    JsonValue v;
    v.kind_ = kind;
    v.text_ = std::move(text);
    v.bool_ = b;
    return v;
}

const JsonValue* JsonValue::find(std::string_view name) const {
    // Other kinds give null instead of an error, so a lookup needs no kind check first.
    if (kind_ != Kind::Object) return nullptr;
    for (const auto& [k, v] : members_)
        if (k == name) return &v;
    return nullptr;
}

std::optional<std::int64_t> JsonValue::as_int64() const {
    if (kind_ != Kind::Number) return std::nullopt;
    std::int64_t out = 0;
    const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), out);
    // The whole text must be consumed: 1.0 and 1e3 stop after the 1 and give nullopt, and so does
    // 9223372036854775808, which is one past the range.
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return out;
}

std::optional<double> JsonValue::as_double() const {
    if (kind_ != Kind::Number) return std::nullopt;
    double out = 0;
    const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), out);
    // A number too large for a double, such as 1e999, gives nullopt rather than infinity.
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return out;
}

std::optional<std::string> JsonValue::string_member(std::string_view name) const {
    const JsonValue* v = find(name);
    // A missing member and one of another kind look the same to the caller.
    if (!v || !v->is_string()) return std::nullopt;
    return v->text();
}

Expected<JsonValue> parse_json(std::string_view text) {
    TreeBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(ms);
    // Iterative parsing: deep nesting in an answer cannot exhaust the stack.
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
    // Stopping when the value is done leaves the rest of the text to the loop below, which starts
    // at the stream's position.
    const rapidjson::ParseResult r = reader.Parse<kFlags>(in, builder);
    if (r.IsError()) {
        // A handler's false also surfaces as a parse error, but with a generic termination code,
        // so the builder's own reason goes first.
        if (!builder.refusal().empty())
            return make_error("JSON refused: " + builder.refusal() + " at offset " +
                              std::to_string(r.Offset()));
        return make_error(std::string("not JSON: ") + rapidjson::GetParseError_En(r.Code()) +
                          " at offset " + std::to_string(r.Offset()));
    }
    // Only white space may follow the value.
    for (size_t i = in.Tell(); i < text.size(); ++i) {
        const char c = text[i];
        // A zero byte is refused here too, although RapidJSON's stream uses zero to signal its
        // end.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return make_error("not JSON: data after the value at offset " + std::to_string(i));
    }
    return builder.take_root();
}

// The writer holds a reference to the buffer, so buffer must stay declared first: it is then built
// before the writer and destroyed after it.
struct JsonWriter::Impl {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
JsonWriter::~JsonWriter() = default;

// Calls must follow JSON's structure: inside an object each key() is followed by one value, and
// each start needs its matching end.
JsonWriter& JsonWriter::start_object() {
    impl_->writer.StartObject();
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    impl_->writer.EndObject();
    return *this;
}
JsonWriter& JsonWriter::start_array() {
    impl_->writer.StartArray();
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    impl_->writer.EndArray();
    return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
    impl_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return *this;
}
// The length is passed along, so the view needs no terminator and zero bytes inside it are
// escaped, not taken as the end.
JsonWriter& JsonWriter::string(std::string_view value) {
    impl_->writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
}
JsonWriter& JsonWriter::int64(std::int64_t value) {
    impl_->writer.Int64(value);
    return *this;
}
JsonWriter& JsonWriter::uint64(std::uint64_t value) {
    impl_->writer.Uint64(value);
    return *this;
}
JsonWriter& JsonWriter::boolean(bool value) {
    impl_->writer.Bool(value);
    return *this;
}
JsonWriter& JsonWriter::null() {
    impl_->writer.Null();
    return *this;
}
// Copies the text unquoted and unchanged, so 1.50 keeps its last zero; the caller must pass a
// valid JSON number.
JsonWriter& JsonWriter::raw_number(std::string_view text) {
    impl_->writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    return *this;
}

// Returns a copy of what has been written so far, which is a complete document only after the
// outermost value has ended.
std::string JsonWriter::text() const {
    return std::string(impl_->buffer.GetString(), impl_->buffer.GetSize());
}

} // namespace quevra
