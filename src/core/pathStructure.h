#pragma once

#include "base/expected.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quevra {

// The folder entry of a run.
struct pathStructure {
    std::string file_path;
    std::int64_t point = 0;
    std::string video_type; // one of the media type names
    bool operator==(const pathStructure&) const = default;
};

// Media type names ("正片", "片头", "片尾", "花絮", "音频") to 0..4.
std::optional<int> media_type_of(const std::string& video_type);
// The five names in table order.
const char* const* media_type_names();
inline constexpr int kMediaTypeCount = 5;

class JsonWriter;
class JsonValue;
void write_json(JsonWriter& w, const pathStructure& entry);
std::string to_json(const pathStructure& entry);
// An entry read from a parsed JSON object; the error names what is wrong.
Expected<pathStructure> path_structure_from(const JsonValue& json);
Expected<pathStructure> path_structure_from_json(const std::string& text);

} // namespace quevra
