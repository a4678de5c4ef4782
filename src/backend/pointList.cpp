/*
 * Fetches the points of an activity and turns the JSON answer into a list. readPointList sends the
 * request and passes the body to readPoints, which has parse_points fill the list and reports an
 * error through diag. The list and the complete flag are separate, so a faulty answer can still
 * yield points.
 */
#include "backend/pointList.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"

namespace quevra::backend {

namespace {

// Appends the items up to the first faulty one.
Expected<void> parse_points(const std::string& answer, std::vector<Point>& out) {
    // Checked before parsing, so even valid JSON this short is refused. {"result":[]} has 13 bytes
    // and passes: an empty list that is complete.
    if (answer.size() <= 10) return make_error("point list: answer of 10 bytes or fewer");
    auto json = parse_json(answer);
    if (!json) return make_error("point list: " + json.error());
    const JsonValue* result = json->find("result");
    if (!result || !result->is_array()) return make_error("point list: answer lacks result");
    for (const JsonValue& item : result->items()) {
        auto name = item.string_member("point_name");
        const JsonValue* id = item.find("point_id");
        if (!name || !id || !id->is_number())
            return make_error("point list: an item lacks point_name or point_id");
        // Goes straight into the caller's list, so a later fault does not undo it: if the second
        // of three items lacks point_id, one point remains.
        out.push_back({*name, id->text()});
    }
    return {};
}

} // namespace

PointListReading readPoints(const std::string& answer) {
    PointListReading r;
    auto whole = parse_points(answer, r.points);
    if (!whole) diag(whole.error());
    r.complete = static_cast<bool>(whole);
    return r;
}

PointListReading readPointList(const BackendConfig& cfg, std::int64_t activity_id) {
    const Answer answer = get_simple(cfg.host, cfg.port, commonVar::SELECTOR_VIDEO_POINT,
                                     encode_query({{"activity_id", activity_id}}));
    if (!answer) {
        diag("point list: no answer");
        // A default reading has no points and complete = false.
        return {};
    }
    if (commonVar::DEBUG) diag("point list answer: " + *answer);
    return readPoints(*answer);
}

} // namespace quevra::backend
