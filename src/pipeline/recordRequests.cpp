/*
 * Builds the backend's md5 check and confirmation data from a job record. The check refuses a
 * record with a missing field, while the confirmation fills gaps with empty text or zero.
 */
#include "pipeline/recordRequests.h"

namespace quevra::pipeline {

Expected<backend::CheckResult> check_record_md5(const backend::BackendConfig& cfg,
                                                const fileStructure& r,
                                                const RequestBounds& bounds) {
    // Guards the dereferences below; it tests presence only, so an empty extension passes.
    if (!r.uid || !r.tel || !r.activity_id || !r.raw_md5 || !r.extension)
        return make_error(
            "md5 check: the record lacks uid, tel, activity_id, raw_md5 or extension");
    return backend::checkMD5(cfg, {*r.uid, *r.tel, *r.activity_id}, *r.raw_md5, *r.extension,
                             bounds);
}

// For a re-encoded video, fileName and raw_md5 still describe the original, while md5 and
// file_size describe the copy. A missing orientation becomes 0, but a stored -1 passes through
// unchanged.
backend::ConfirmedFile confirmed_file(const fileStructure& r) {
    backend::ConfirmedFile f;
    f.fileName = r.fileName.value_or(std::string());
    f.raw_md5 = r.raw_md5.value_or(std::string());
    f.md5 = r.md5.value_or(std::string());
    f.key = r.key.value_or(std::string());
    f.point = r.point.value_or(0);
    f.file_size = r.file_size.value_or(0);
    f.media_type = r.media_type.value_or(0);
    f.duration = r.duration.value_or(0.0);
    f.video_width = r.video_width.value_or(0);
    f.video_height = r.video_height.value_or(0);
    f.fps = r.fps.value_or(0);
    f.orientation = r.orientation.value_or(0);
    return f;
}

} // namespace quevra::pipeline
