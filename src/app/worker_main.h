#pragma once
// The body every worker process shares: parameters from standard input, the
// queue service, the settings; then the loop of its role. Each worker
// executable carries only the roles it is linked with, so a role that needs no
// media libraries starts without loading them.

#include "backend/backendConfig.h"
#include "common/settings.h"
#include "core/run_params.h"
#include "pipeline/mixOperation.h"
#include "pipeline/workerContext.h"

#include <span>
#include <string>

namespace quevra::app {

struct WorkerSession {
    const std::string& role;
    const RunParams& params;
    const Settings& settings;
    const backend::BackendConfig& backend;
    std::chrono::seconds outageLimit;
    pipeline::WorkerContext& ctx;

    // Posts that the worker cannot work and gives its exit code. It leaves
    // without its goodbye, so the window releases its token as for any
    // worker that died.
    int giveUp(const std::string& why) const;
};

struct WorkerRole {
    const char* name;
    int (*run)(const WorkerSession&); // exit code
};

// Runs `role` if it is one of `roles`; the process's exit code.
int worker_main(const std::string& role, std::span<const WorkerRole> roles);

// Runs one role's loop. A role that throws ends as one that gives up: it
// posts that the worker cannot work, with what was thrown, and gives that
// exit code.
int run_role(const WorkerRole& role, const WorkerSession& session);

// The roles, each in a module of its own with its own libraries.
int runScanner(const WorkerSession& session);
int runUpload(const WorkerSession& session);
// The preparation: with the orientation correction (the media libraries and
// the face detector), and without it (FFmpeg only, to measure).
int runPreparation(const WorkerSession& session);
int runMeasuringPreparation(const WorkerSession& session);
// What both preparations hash, check and measure with.
pipeline::PreparationTools preparation_tools(const WorkerSession& session);

} // namespace quevra::app
