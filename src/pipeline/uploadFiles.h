#pragma once
// The upload worker: fresh credentials per record, resumable upload and
// confirmation, clean-up of a re-encoded file.

#include "backend/getAliSTS.h"
#include "pipeline/workerContext.h"

#include <functional>

namespace quevra::pipeline {

struct UploadTools {
    std::function<Expected<backend::StsCredentials>()> getAliSTS;
    // Stores the record's file under its key and confirms it; an error when
    // it was not stored and confirmed.
    std::function<std::optional<std::string>(const backend::StsCredentials&, const fileStructure&)>
        aliUploadResume;
    // Checked once per record: an identity that can never form a credential
    // key gives the record up instead of asking forever.
    std::function<std::optional<std::string>()> credential_key_problem;
};

void uploadFiles(const WorkerContext& ctx, const UploadTools& tools);

} // namespace quevra::pipeline
