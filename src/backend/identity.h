#pragma once
// Who a request is made for: the values the login and the run's choices give,
// which the backend's signatures and fields are built from.

#include <cstdint>
#include <string>

namespace quevra {

// The user id exactly as the login received it: a JSON number (its digits as
// written) or a text. Its text form is what requests carry.
struct UserId {
    std::string text;
    bool is_number = false;
    bool operator==(const UserId&) const = default;
};

namespace backend {

struct RunIdentity {
    UserId uid;
    std::string tel;
    std::int64_t activity_id = 0;
};

} // namespace backend
} // namespace quevra
