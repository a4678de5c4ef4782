/*
 * Writes the parameters of a run as one JSON object for a worker and reads them back. Writer and
 * reader share no table of names, so a field added or renamed on one side must be changed on the
 * other as well. The reader requires every field except "files" and returns an error for the first
 * thing that does not fit, so a caller never gets half-filled parameters.
 */
#include "core/runParams.h"

#include "utils/json.h"

#include <limits>

namespace quevra {

namespace {
// The text starts with its own comma because it is appended after the last fixed member: a and b
// give ,"files":["a","b"]. An empty list adds nothing, and the reader then leaves files empty.
std::string files_json(const std::vector<std::string>& files) {
    if (files.empty()) return {};
    std::string out = ",\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i)
        out += (i ? "," : "") + json_quote(files[i]);
    return out + "]";
}
} // namespace

std::string to_json(const RunParams& p) {
    std::string paths = "[";
    for (size_t i = 0; i < p.pathList.size(); ++i) paths += (i ? "," : "") + to_json(p.pathList[i]);
    paths += "]";
    return "{\"queues\":{\"socket\":" + json_quote(p.queues.socket_path) +
           ",\"token\":" + json_quote(p.queues.token) + "},\"settings_file\":" +
           json_quote(p.settings_file) + ",\"pathList\":" + paths +
           ",\"uid\":" + (p.uid.is_number ? p.uid.text : json_quote(p.uid.text)) +
           ",\"tel\":" + json_quote(p.tel) + ",\"activity_id\":" + std::to_string(p.activity_id) +
           ",\"tmpPath\":" + json_quote(p.tmpPath) + ",\"cpuCount\":" + std::to_string(p.cpuCount) +
           ",\"create\":" + std::to_string(p.create) + ",\"up_loader\":" + std::to_string(p.up_loader) +
           ",\"autoRotate\":" + (p.autoRotate ? "true" : "false") + files_json(p.files) + "}";
}

Expected<RunParams> run_params_from_json(const std::string& text) {
    auto json = parse_json(text);
    if (!json || !json->is_object()) return make_error("worker parameters: not a JSON object");
    RunParams p;
    // When "queues" is absent, socket and token stay empty and the joint check below reports it
    // like any other missing field.
    const JsonValue* q = json->find("queues");
    const auto socket = q ? q->string_member("socket") : std::nullopt;
    const auto token = q ? q->string_member("token") : std::nullopt;
    const auto settings = json->string_member("settings_file");
    const JsonValue* uid = json->find("uid");
    const auto tel = json->string_member("tel");
    const auto tmp = json->string_member("tmpPath");
    const auto num = [&](const char* name) -> std::optional<std::int64_t> {
        const JsonValue* v = json->find(name);
        return v ? v->as_int64() : std::nullopt;
    };
    // Counts of processes: whole, not wrapped into an int.
    const auto count = [&](const char* name) -> std::optional<int> {
        // Zero passes. With a 32-bit int, 2147483648 is refused here, where a plain cast would
        // have changed its value.
        const auto v = num(name);
        if (!v || *v < 0 || *v > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(*v);
    };
    const JsonValue* rotate = json->find("autoRotate");
    const JsonValue* paths = json->find("pathList");
    // Every dereference further down relies on this check, so a new required field has to be added
    // here before it is read. The null tests on uid, rotate and paths must stay ahead of the calls
    // made through them.
    if (!socket || !token || !settings || !uid || !(uid->is_number() || uid->is_string()) || !tel ||
        !tmp || !num("activity_id") || !count("cpuCount") || !count("create") ||
        !count("up_loader") || !rotate || rotate->kind() != JsonValue::Kind::Bool || !paths ||
        !paths->is_array())
        return make_error("worker parameters: missing or malformed field");
    p.queues = {*socket, *token};
    p.settings_file = *settings;
    p.uid = UserId{uid->text(), uid->is_number()};
    p.tel = *tel;
    p.activity_id = *num("activity_id");
    p.tmpPath = *tmp;
    p.cpuCount = *count("cpuCount");
    p.create = *count("create");
    p.up_loader = *count("up_loader");
    p.autoRotate = rotate->boolean();
    for (const JsonValue& e : paths->items()) {
        const auto path = e.string_member("file_path");
        const auto type = e.string_member("video_type");
        const JsonValue* point = e.find("point");
        if (!path || !type || !point || !point->as_int64())
            return make_error("worker parameters: malformed folder entry");
        p.pathList.push_back({*path, *point->as_int64(), *type});
    }
    // An absent member and an empty array both end as an empty list, which list_run_files takes as
    // the whole folder.
    if (const JsonValue* files = json->find("files")) {
        if (!files->is_array()) return make_error("worker parameters: malformed file list");
        for (const JsonValue& f : files->items()) {
            if (!f.is_string()) return make_error("worker parameters: malformed file list");
            p.files.push_back(f.text());
        }
    }
    return p;
}

} // namespace quevra
