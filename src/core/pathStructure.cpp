/*
 * Converts a folder entry to and from JSON and maps media type names to table positions; the text
 * functions wrap the writer and the field checks, so the format is defined once.
 */
#include "core/pathStructure.h"

#include "utils/json.h"

namespace quevra {

namespace {
// The position is the number media_type_of returns, so reordering the names changes what each
// number means: "片尾" gives 2.
constexpr const char* kNames[kMediaTypeCount] = {"正片", "片头", "片尾", "花絮", "音频"};
}

const char* const* media_type_names() {
    return kNames;
}

std::optional<int> media_type_of(const std::string& video_type) {
    for (int i = 0; i < kMediaTypeCount; ++i)
        if (video_type == kNames[i]) return i;
    return std::nullopt;
}

void write_json(JsonWriter& w, const pathStructure& e) {
    w.start_object();
    w.key("file_path").string(e.file_path);
    w.key("point").int64(e.point);
    w.key("video_type").string(e.video_type);
    w.end_object();
}

std::string to_json(const pathStructure& e) {
    JsonWriter w;
    write_json(w, e);
    return w.text();
}

// Fields are tested for presence, not content: a point of 0 passes, and video_type is not compared
// with the name table.
Expected<pathStructure> path_structure_from(const JsonValue& json) {
    auto path = json.string_member("file_path");
    auto type = json.string_member("video_type");
    const JsonValue* point = json.find("point");
    const auto point_id = point ? point->as_int64() : std::nullopt;
    if (!path || !type || !point_id) return make_error("folder entry: missing or malformed field");
    return pathStructure{*path, *point_id, *type};
}

Expected<pathStructure> path_structure_from_json(const std::string& text) {
    auto json = parse_json(text);
    if (!json) return make_error("folder entry: " + json.error());
    return path_structure_from(*json);
}

} // namespace quevra
