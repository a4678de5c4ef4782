/*
 * Writes a job record as a JSON object and reads it back. One macro list of the fields drives both
 * directions, and the type of a field picks the put or get overload that handles it. Absent fields
 * are left out of the text and come back as nullopt, so a record keeps its gaps on the way between
 * processes.
 */
#include "core/fileStructure.h"

#include "utils/json.h"
#include "utils/query.h"

#include <limits>

namespace quevra {

namespace {

void put(JsonWriter& w, const char* name, const std::optional<std::string>& v) {
    if (v) w.key(name).string(*v);
}
// Takes the integer fields of either width. The double and UserId overloads are not templates and
// so win over this one for their types; without the former, a duration would be cut to a whole
// number.
template <class Int> void put(JsonWriter& w, const char* name, const std::optional<Int>& v) {
    if (v) w.key(name).int64(static_cast<std::int64_t>(*v));
}
void put(JsonWriter& w, const char* name, const std::optional<double>& v) {
    if (v) w.key(name).raw_number(format_real(*v)); // shortest round-trip digits
}
// An id stays a number or a string as it came, and its text is written unchanged, so no digits are
// lost in a conversion.
void put(JsonWriter& w, const char* name, const std::optional<UserId>& v) {
    if (!v) return;
    w.key(name);
    if (v->is_number)
        w.raw_number(v->text);
    else
        w.string(v->text);
}

// Readers: a present field of the wrong type makes the whole record invalid.
struct Reader {
    const JsonValue& obj;
    std::string bad;

    void get(const char* name, std::optional<std::string>& out) {
        if (const JsonValue* v = obj.find(name)) {
            if (v->is_string())
                out = v->text();
            else
                bad = name;
        }
    }
    // A value outside the field's type is refused, not wrapped.
    template <class Int> void get(const char* name, std::optional<Int>& out) {
        // For an int field with 32 bits, 3000000000 fits int64 but not the field, so it sets bad
        // instead of wrapping.
        if (const JsonValue* v = obj.find(name)) {
            const auto i = v->as_int64();
            if (i && *i >= std::numeric_limits<Int>::min() && *i <= std::numeric_limits<Int>::max())
                out = static_cast<Int>(*i);
            else
                bad = name;
        }
    }
    void get(const char* name, std::optional<double>& out) {
        if (const JsonValue* v = obj.find(name)) {
            if (auto d = v->as_double())
                out = *d;
            else
                bad = name;
        }
    }
    void get(const char* name, std::optional<UserId>& out) {
        if (const JsonValue* v = obj.find(name)) {
            if (v->is_string() || v->is_number())
                out = UserId{v->text(), v->is_number()};
            else
                bad = name;
        }
    }
};

} // namespace

// clang-format off
#define QUEVRA_RECORD_FIELDS(X)                                                                    \
    X(fileName)                                                                                    \
    X(uid) X(tel) X(activity_id) X(video_width) X(video_height) X(duration) X(point) X(media_type) \
    X(origin_filename) X(extension) X(times) X(raw_md5) X(call_back) X(key) X(orientation)         \
    X(rotated_file_name) X(file_size) X(md5) X(fps) X(file_mtime) X(crc64) X(rechecks)             \
    X(queued_size) X(queued_mtime)
// clang-format on

std::string to_json(const fileStructure& r) {
    JsonWriter w;
    w.start_object();
// The member's name becomes the JSON key, so renaming a member changes the format. A member
// missing from the list would be dropped without an error.
#define X(f) put(w, #f, r.f);
    QUEVRA_RECORD_FIELDS(X)
#undef X
    w.end_object();
    return w.text();
}

Expected<fileStructure> file_structure_from_json(const std::string& text) {
    auto json = parse_json(text);
    if (!json) return make_error("job record: " + json.error());
    if (!json->is_object()) return make_error("job record: not a JSON object");
    fileStructure r;
    Reader rd{*json, {}};
#define X(f) rd.get(#f, r.f);
    QUEVRA_RECORD_FIELDS(X)
#undef X
    if (!rd.bad.empty()) return make_error("job record: field " + rd.bad + " has the wrong type");
    return r;
}

} // namespace quevra
