/*
 * Builds JSON answers as text and leaves the escaping of strings to RapidJSON, so a quote or line
 * break in a message cannot break the object around it.
 */
#include "standin/json_text.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace quevra::standin {

std::string json_string(std::string_view s) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    return std::string(buf.GetString(), buf.GetSize());
}

std::string refusal(int status, std::string_view msg) {
    return "{\"status\":" + std::to_string(status) + ",\"msg\":" + json_string(msg) + "}";
}

} // namespace quevra::standin
