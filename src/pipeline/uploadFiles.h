#pragma once
// The upload worker: fresh credentials per record, resumable upload and
// confirmation, clean-up of a re-encoded file. While the run is paused it
// takes no record, and a transfer it holds ends between parts and goes on
// from its checkpoint, with fresh credentials, once the run resumes.

#include "backend/getAliSTS.h"
#include "pipeline/aliUploadResume.h"
#include "pipeline/workerContext.h"
#include "utils/retry.h"

#include <chrono>
#include <functional>

namespace quevra::pipeline {

struct UploadTools {
    // One credential request that waits at most the time given for its answer.
    std::function<Expected<backend::StsCredentials>(std::chrono::milliseconds)> getAliSTS;
    // Stores the record's file under its key and confirms it.
    std::function<UploadOutcome(const backend::StsCredentials&, const fileStructure&)>
        aliUploadResume;
    // Checked once per record: an identity that can never form a credential
    // key gives the record up instead of asking forever.
    std::function<Expected<void>()> checkCredentialKey;
    // Starts one preparation worker, whose token is already on preQueue, for
    // a record sent back to preparation (the run's preparation workers may
    // all have ended).
    std::function<Expected<void>()> startPreparation;
    // How long the credential service may stay unreachable before the
    // records waiting for it are given up.
    std::chrono::milliseconds outageLimit = kDefaultOutageLimit;
    // Once it has lasted that long, the one request of each record behind.
    std::chrono::milliseconds outageProbe{2000};
    // Told how long the run stayed paused, so that the outages kept across
    // records outside this loop (the confirmations') leave that time out.
    std::function<void(std::chrono::milliseconds)> afterPause;
    SteadyNow now = steady_now;
};

void uploadFiles(const WorkerContext& ctx, const UploadTools& tools);

} // namespace quevra::pipeline
