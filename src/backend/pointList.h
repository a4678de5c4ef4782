#pragma once

#include "backend/backendConfig.h"

#include <cstdint>
#include <vector>

namespace quevra::backend {

struct Point {
    std::string name;
    std::string id_text; // as the backend wrote it
};

// Points of an activity. Errors: no answer, an answer of 10 bytes or fewer,
// not JSON, missing result or item fields.
Expected<std::vector<Point>> requestPointList(const BackendConfig& cfg, std::int64_t activity_id);
Expected<std::vector<Point>> parsePoints(const std::string& answer);

// What the window lists: the points before the first faulty item, and
// whether the answer was whole.
struct PointListReading {
    std::vector<Point> points;
    bool complete = false;
};
PointListReading readPointList(const BackendConfig& cfg, std::int64_t activity_id);
PointListReading readPoints(const std::string& answer);

} // namespace quevra::backend
