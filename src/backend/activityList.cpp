/*
 * Fetches the activities of a user and turns the answer into title and id pairs. The two halves
 * are separate, so the raw answer can be used without parsing it.
 */
#include "backend/activityList.h"

#include "common/commonVar.h"
#include "utils/json.h"
#include "utils/query.h"

namespace quevra::backend {

Answer requestActivityList(const BackendConfig& cfg, const UserId& uid) {
    return get_simple(cfg.host, cfg.port, commonVar::SELECTOR_ACTIVITY,
                      encode_query({{"uid", uid.text}}));
}

Expected<std::vector<Activity>> parseActivities(const std::string& answer) {
    auto json = parse_json(answer);
    if (!json) return make_error("activity list: " + json.error());
    const JsonValue* result = json->find("result");
    // An empty array passes and gives an empty list; only a missing or non-array result is an
    // error.
    if (!result || !result->is_array()) return make_error("activity list: answer lacks result");
    std::vector<Activity> out;
    for (const JsonValue& item : result->items()) {
        auto title = item.string_member("activity_title");
        const JsonValue* id = item.find("activity_id");
        // One incomplete item rejects the whole list, including the items already read.
        if (!title || !id || !id->is_number())
            return make_error("activity list: an item lacks activity_title or activity_id");
        out.push_back({*title, id->text()});
    }
    return out;
}

} // namespace quevra::backend
