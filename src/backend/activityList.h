#pragma once

#include "backend/backendConfig.h"
#include "backend/identity.h"
#include "utils/http_transport.h"

#include <vector>

namespace quevra::backend {

// The raw answer (the login only checks its length).
Answer requestActivityList(const BackendConfig& cfg, const UserId& uid);

struct Activity {
    std::string title;
    std::string id_text; // the id's digits exactly as the backend wrote them
};

// result[] of {activity_title, activity_id}; an error when the answer is not
// JSON or lacks result or an item's fields.
Expected<std::vector<Activity>> parseActivities(const std::string& answer);

} // namespace quevra::backend
