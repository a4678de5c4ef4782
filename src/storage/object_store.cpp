/*
 * Joins the filled fields of a store error into one log line, such as "HTTP 404 NoSuchKey: text
 * (request id)".
 */
#include "storage/object_store.h"

namespace quevra::storage {

std::string StoreError::describe() const {
    std::string out =
        httpStatus ? "HTTP " + std::to_string(httpStatus) : std::string(kind_name(kind));
    if (!code.empty()) out += " " + code;
    if (!message.empty()) out += ": " + message;
    if (!requestId.empty()) out += " (request " + requestId + ")";
    return out;
}

} // namespace quevra::storage
