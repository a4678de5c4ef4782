#pragma once

#include "backend/backendConfig.h"

#include <cstdint>
#include <vector>

namespace quevra::backend {

struct Point {
    std::string name;
    std::string id_text; // as the backend wrote it
};

// The points of an activity that can be chosen, in the window and headless:
// those before the first faulty item of the answer. `complete` is false when
// there was no answer, or it had 10 bytes or fewer, was no JSON, lacked
// result or had an item without point_name or point_id; the user is told.
struct PointListReading {
    std::vector<Point> points;
    bool complete = false;
};
PointListReading readPointList(const BackendConfig& cfg, std::int64_t activity_id);
PointListReading readPoints(const std::string& answer);

} // namespace quevra::backend
