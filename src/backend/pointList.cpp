#include "backend/pointList.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/query.h"

namespace quevra::backend {

namespace {

Expected<std::vector<Point>> parse_points(const std::string& answer, std::vector<Point>& out) {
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
        out.push_back({*name, id->text()});
    }
    return out;
}

} // namespace

Expected<std::vector<Point>> parsePoints(const std::string& answer) {
    std::vector<Point> out;
    return parse_points(answer, out);
}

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
    if (commonVar::DEBUG) diag(answer ? "point list answer: " + *answer : "point list: no answer");
    if (!answer) return {};
    return readPoints(*answer);
}

Expected<std::vector<Point>> requestPointList(const BackendConfig& cfg, std::int64_t activity_id) {
    const Answer answer = get_simple(cfg.host, cfg.port, commonVar::SELECTOR_VIDEO_POINT,
                                     encode_query({{"activity_id", activity_id}}));
    if (!answer) return make_error("point list: no answer");
    auto points = parsePoints(*answer);
    if (!points) diag(points.error());
    return points;
}

} // namespace quevra::backend
