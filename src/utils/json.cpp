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

// Builds JsonValue from RapidJSON's SAX events; numbers arrive as raw text.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
  public:
    bool Null() { return admit() && add(JsonValue::make(JsonValue::Kind::Null)); }
    bool Bool(bool b) { return admit() && add(JsonValue::make(JsonValue::Kind::Bool, {}, b)); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return admit() && add(JsonValue::make(JsonValue::Kind::Number, std::string(s, n)));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return admit() && add(JsonValue::make(JsonValue::Kind::String, std::string(s, n)));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        keys_.emplace_back(s, n);
        return true;
    }
    bool StartObject() { return open(JsonValue::Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Why the builder stopped the parse; empty when it did not.
    const std::string& refusal() const { return refusal_; }
    JsonValue take_root() { return std::move(root_); }

  private:
    bool admit() {
        if (++values_ <= kMaxJsonValues) return true;
        refusal_ = "more than " + std::to_string(kMaxJsonValues) + " values";
        return false;
    }
    bool open(JsonValue::Kind kind) {
        if (!admit()) return false;
        if (stack_.size() >= kMaxJsonDepth) {
            refusal_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        stack_.push_back(JsonValue::make(kind));
        return true;
    }
    bool close() {
        JsonValue v = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(v));
    }
    bool add(JsonValue v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        JsonValue& parent = stack_.back();
        if (parent.is_array()) {
            parent.push_item(std::move(v));
        } else {
            parent.push_member(std::move(keys_.back()), std::move(v));
            keys_.pop_back();
        }
        return true;
    }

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
    if (kind_ != Kind::Object) return nullptr;
    for (const auto& [k, v] : members_)
        if (k == name) return &v;
    return nullptr;
}

std::optional<std::int64_t> JsonValue::as_int64() const {
    if (kind_ != Kind::Number) return std::nullopt;
    std::int64_t out = 0;
    const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), out);
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return out;
}

std::optional<double> JsonValue::as_double() const {
    if (kind_ != Kind::Number) return std::nullopt;
    double out = 0;
    const auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), out);
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return out;
}

std::optional<std::string> JsonValue::string_member(std::string_view name) const {
    const JsonValue* v = find(name);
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
    const rapidjson::ParseResult r = reader.Parse<kFlags>(in, builder);
    if (r.IsError()) {
        if (!builder.refusal().empty())
            return make_error("JSON refused: " + builder.refusal() + " at offset " +
                              std::to_string(r.Offset()));
        return make_error(std::string("not JSON: ") + rapidjson::GetParseError_En(r.Code()) +
                          " at offset " + std::to_string(r.Offset()));
    }
    // Only white space may follow the value.
    for (size_t i = in.Tell(); i < text.size(); ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return make_error("not JSON: data after the value at offset " + std::to_string(i));
    }
    return builder.take_root();
}

std::string json_quote(std::string_view s) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    return std::string(buf.GetString(), buf.GetSize());
}

} // namespace quevra
