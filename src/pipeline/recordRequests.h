#pragma once
// The backend requests made for one job record, each given the fields it
// needs from the record.

#include "backend/checkMD5.h"
#include "backend/confirmation.h"
#include "core/fileStructure.h"

namespace quevra::pipeline {

// The md5 check of the record's raw_md5 and extension for its uid, tel and
// activity_id; an error, without a request, when the record lacks any.
Expected<backend::CheckResult> check_record_md5(const backend::BackendConfig& cfg,
                                                const fileStructure& record,
                                                const RequestBounds& bounds = {});

// What the confirmation tells about the record's file; absent values are 0.
backend::ConfirmedFile confirmed_file(const fileStructure& record);

} // namespace quevra::pipeline
