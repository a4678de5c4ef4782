/*
 * Tells the backend that a file has been uploaded and sorts its reply into accepted, refused or
 * unanswered. A stamp is made first, its date and signature go into the query fields together with
 * the file's facts, and the request goes to the host and path of the call_back address.
 * Classification is kept apart from sending, so it depends only on a status and a body.
 */
#include "backend/confirmation.h"

#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "platform/paths.h"
#include "utils/http_transport.h"
#include "utils/json.h"
#include "utils/signatures.h"
#include "utils/url.h"

#include <filesystem>

namespace quevra::backend {

// The date is stored and signed from the same value, because the fields send both. The list of
// extra signed values is empty: nothing about the file enters the signature, so a stamp is not
// tied to one file.
ConfirmationStamp makeConfirmationStamp(const BackendConfig& cfg, const RunIdentity& run) {
    ConfirmationStamp s;
    s.date = date_stamp();
    s.auth_md5 = auth_md5(run.uid.text, run.tel, run.activity_id, {}, s.date, cfg.auth_login);
    return s;
}

// The file's size goes out twice, as file_size and as size, and origin_filename carries only the
// last part of the path.
QueryFields confirmationFields(const RunIdentity& run, const ConfirmedFile& file,
                               const ConfirmationStamp& stamp) {
    // A measured duration is a real ("12.0"); none measured (audio, or a
    // failed probe) is the integer 0.
    QueryValue duration = std::int64_t{0};
    // Assigning the double changes the type the QueryValue holds, and with it how the number is
    // written.
    if (file.duration != 0.0) duration = file.duration;
    return {
        {"uid", run.uid.text},
        {"activity_id", run.activity_id},
        {"tel", run.tel},
        {"raw_md5", file.raw_md5},
        {"md5", file.md5},
        {"key", file.key},
        {"origin_filename", platform::utf8_of(platform::path_from_utf8(file.fileName).filename())},
        {"point", file.point},
        {"file_size", file.file_size},
        {"size", file.file_size},
        {"media_type", file.media_type},
        {"client_info", std::string(commonVar::CLIENT_INFO)},
        {"duration", duration},
        {"date", stamp.date},
        {"auth_md5", stamp.auth_md5},
        {"video_width", file.video_width},
        {"video_height", file.video_height},
        {"video_type", std::int64_t{1}},
        {"is_origin", std::int64_t{1}},
        {"fps", file.fps},
        {"orientation", file.orientation},
    };
}

// Examples: 503 gives Unanswered, 404 gives Refused, 200 with {"status":-4} gives Refused, and 200
// with {"status":0} gives Accepted.
ConfirmationAnswer classifyConfirmation(std::optional<long> status, const std::string& body) {
    using Kind = ConfirmationAnswer::Kind;
    if (!status) return {Kind::Unanswered, "no answer"};
    const std::string http = "HTTP " + std::to_string(*status);
    // Has to come before the range test below, which would turn 408 and 429 into refusals.
    if (*status >= 500 || *status == 408 || *status == 429) return {Kind::Unanswered, http};
    if (*status < 200 || *status > 299) return {Kind::Refused, http};
    if (auto json = parse_json(body); json && json->is_object()) {
        // Only a numeric status can refuse. A body that is empty, not JSON, or without such a
        // status counts as accepted on the strength of its 2xx code.
        if (const JsonValue* s = json->find("status"); s && s->is_number()) {
            const auto value = s->as_double();
            if (value && *value != 0.0) return {Kind::Refused, "status " + s->text()};
        }
    }
    return {Kind::Accepted, http};
}

ConfirmationAnswer sendConfirmation(const BackendConfig& cfg, const std::string& call_back,
                                    const QueryFields& fields, const RequestBounds& bounds) {
    // The address's own scheme and port are not used: plain HTTP at the
    // backend port, as the backend expects.
    const ParsedUrl url = parse_url(call_back);
    // An address without a host is passed on as an empty host name.
    const auto answer = backend_get(url.host.value_or(std::string()), cfg.port, url.path,
                                    encode_query(fields), bounds);
    // A transport failure is logged here, since its text is not part of the returned answer, which
    // says only "no answer".
    if (!answer) {
        diag("confirmation " + answer.error());
        return classifyConfirmation(std::nullopt, {});
    }
    return classifyConfirmation(answer->status, answer->body);
}

} // namespace quevra::backend
