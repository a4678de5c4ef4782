#pragma once
// A small JSON tree that keeps every number exactly as written (its text), so
// that ids such as 202.50 are shown and sent with the backend's own digits.
// Parsing validates UTF-8, bounds depth and size, and never throws.

#include "base/expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quevra {

class JsonValue {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool is_object() const { return kind_ == Kind::Object; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_number() const { return kind_ == Kind::Number; }

    // String content, or a number's text as written.
    const std::string& text() const { return text_; }
    bool boolean() const { return bool_; }

    // Member lookup (first match); nullptr when absent or not an object.
    const JsonValue* find(std::string_view name) const;
    const std::vector<JsonValue>& items() const { return items_; }
    const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }

    // A number that is a whole 64-bit integer as written ("-80", not "1.5").
    std::optional<std::int64_t> as_int64() const;
    std::optional<double> as_double() const;
    // A string member's text.
    std::optional<std::string> string_member(std::string_view name) const;

    static JsonValue make(Kind kind, std::string text = {}, bool b = false);
    void push_item(JsonValue v) { items_.push_back(std::move(v)); }
    void push_member(std::string name, JsonValue v) {
        members_.emplace_back(std::move(name), std::move(v));
    }

  private:
    Kind kind_ = Kind::Null;
    std::string text_;
    bool bool_ = false;
    std::vector<JsonValue> items_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

// Limits of what parse_json builds. The tree's copy and destruction recurse
// once per level, and each value costs a node of about a hundred bytes: deeper
// or larger input is refused before it is built. No answer, record or file of
// ours comes near either limit.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::size_t kMaxJsonValues = 1000000;

Expected<JsonValue> parse_json(std::string_view text);

// The one way JSON text is written: RapidJSON's Writer, strings escaped and
// their UTF-8 passed through, numbers written exactly.
class JsonWriter {
  public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& start_object();
    JsonWriter& end_object();
    JsonWriter& start_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view value);
    JsonWriter& int64(std::int64_t value);
    JsonWriter& uint64(std::uint64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // A number given as its text: an id's digits as the backend wrote them, a
    // real as format_real gives it.
    JsonWriter& raw_number(std::string_view text);

    // The text written so far.
    std::string text() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quevra
