/*
 * Turns the parameters of a run into one JSON object and back. The writer puts out every field and
 * leaves out only an empty file list. The reader parses the text, then hands the same JSON and the
 * same RunParams to four steps in turn, and the first step that fails ends the reading with its
 * error. Member names are spelled separately in the writer and in the steps, so a name changed on
 * one side must change on the other.
 */
#include "core/run_params.h"

#include "utils/json.h"

#include <limits>

namespace quevra {

std::string to_json(const RunParams& p) {
    JsonWriter w;
    w.start_object();
    w.key("queues").start_object();
    w.key("socket").string(p.queues.socket_path);
    w.key("token").string(p.queues.token);
    w.end_object();
    w.key("settings_file").string(p.settings_file);
    w.key("pathList").start_array();
    for (const auto& entry : p.pathList)
        write_json(w, entry);
    w.end_array();
    // The id goes out bare or quoted according to is_number, so that reading it back gives the
    // same kind: 12 stays a number and "12" stays a string.
    w.key("uid");
    if (p.uid.is_number)
        w.raw_number(p.uid.text);
    else
        w.string(p.uid.text);
    w.key("tel").string(p.tel);
    w.key("activity_id").int64(p.activity_id);
    w.key("tmpPath").string(p.tmpPath);
    w.key("cpuCount").int64(p.cpuCount);
    w.key("create").int64(p.create);
    w.key("up_loader").int64(p.up_loader);
    w.key("autoRotate").boolean(p.autoRotate);
    w.key("watch").boolean(p.watch);
    w.key("watch_settle_seconds").int64(p.watch_settle_seconds);
    w.key("upload_limit").uint64(p.upload_limit);
    // A missing member reads back as an empty list, so nothing is lost by leaving it out.
    if (!p.files.empty()) {
        w.key("files").start_array();
        for (const auto& f : p.files)
            w.string(f);
        w.end_array();
    }
    w.end_object();
    return w.text();
}

namespace {

// Gives nullopt both for an absent member and for one that as_int64() does not accept. Where
// absence is allowed, the caller has to ask find() first.
std::optional<std::int64_t> int64_member(const JsonValue& json, const char* name) {
    const JsonValue* v = json.find(name);
    return v ? v->as_int64() : std::nullopt;
}

// Counts of processes: whole, not wrapped into an int.
std::optional<int> count_member(const JsonValue& json, const char* name) {
    const auto v = int64_member(json, name);
    // The range is tested on the 64-bit value, before the cast. Zero passes; -1 is refused, and so
    // is 2147483648 where int has 32 bits.
    if (!v || *v < 0 || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
}

// The fields every run has; all are checked before any is taken.
Expected<void> read_required(const JsonValue& json, RunParams& p) {
    // Without a queues object both lookups stay empty, and the check below refuses the text like
    // any other missing field.
    const JsonValue* q = json.find("queues");
    const auto socket = q ? q->string_member("socket") : std::nullopt;
    const auto token = q ? q->string_member("token") : std::nullopt;
    const auto settings = json.string_member("settings_file");
    const JsonValue* uid = json.find("uid");
    const auto tel = json.string_member("tel");
    const auto tmp = json.string_member("tmpPath");
    const auto activity = int64_member(json, "activity_id");
    const auto cpus = count_member(json, "cpuCount");
    const auto create = count_member(json, "create");
    const auto uploaders = count_member(json, "up_loader");
    const JsonValue* rotate = json.find("autoRotate");
    const JsonValue* paths = json.find("pathList");
    // Each pointer is tested for null before its kind is asked, so the order inside these
    // conditions matters.
    if (!socket || !token || !settings || !uid || !(uid->is_number() || uid->is_string()) || !tel ||
        !tmp || !activity || !cpus || !create || !uploaders || !rotate ||
        rotate->kind() != JsonValue::Kind::Bool || !paths || !paths->is_array())
        return make_error("worker parameters: missing or malformed field");
    p.queues = {*socket, *token};
    p.settings_file = *settings;
    p.uid = UserId{uid->text(), uid->is_number()};
    p.tel = *tel;
    p.activity_id = *activity;
    p.tmpPath = *tmp;
    p.cpuCount = *cpus;
    p.create = *create;
    p.up_loader = *uploaders;
    p.autoRotate = rotate->boolean();
    return {};
}

// Live-event fields and the upload limit: absent means a plain run.
Expected<void> read_optional(const JsonValue& json, RunParams& p) {
    // An absent member keeps the default of RunOptions: no watching, 5 seconds to settle, limit 0.
    // One that is present but malformed is an error and does not fall back to the default.
    if (const JsonValue* watch = json.find("watch")) {
        if (watch->kind() != JsonValue::Kind::Bool)
            return make_error("worker parameters: malformed field watch");
        p.watch = watch->boolean();
    }
    if (json.find("watch_settle_seconds")) {
        const auto settle = count_member(json, "watch_settle_seconds");
        if (!settle) return make_error("worker parameters: malformed field watch_settle_seconds");
        p.watch_settle_seconds = *settle;
    }
    if (json.find("upload_limit")) {
        const auto limit = int64_member(json, "upload_limit");
        // A negative limit must be refused before the cast: -1 would become 18446744073709551615
        // bytes per second.
        if (!limit || *limit < 0)
            return make_error("worker parameters: malformed field upload_limit");
        p.upload_limit = static_cast<std::uint64_t>(*limit);
    }
    return {};
}

// pathList is known to be an array by then.
Expected<void> read_path_list(const JsonValue& json, RunParams& p) {
    for (const JsonValue& e : json.find("pathList")->items()) {
        auto entry = path_structure_from(e);
        if (!entry) return make_error("worker parameters: " + entry.error());
        // The order of the array is kept, and RunSession::listFiles takes the run's folder from
        // the first entry.
        p.pathList.push_back(std::move(*entry));
    }
    return {};
}

// One entry that is not a string refuses the whole list, so a retry never runs with part of its
// files.
Expected<void> read_file_list(const JsonValue& json, RunParams& p) {
    const JsonValue* files = json.find("files");
    if (!files) return {};
    if (!files->is_array()) return make_error("worker parameters: malformed file list");
    for (const JsonValue& f : files->items()) {
        if (!f.is_string()) return make_error("worker parameters: malformed file list");
        p.files.push_back(f.text());
    }
    return {};
}

} // namespace

Expected<RunParams> run_params_from_json(const std::string& text) {
    auto json = parse_json(text);
    if (!json || !json->is_object()) return make_error("worker parameters: not a JSON object");
    RunParams p;
    // read_required has to come before read_path_list, which uses the pathList member without
    // testing it for null.
    for (const auto step : {read_required, read_optional, read_path_list, read_file_list})
        if (auto read = step(*json, p); !read) return read.failure();
    return p;
}

} // namespace quevra
