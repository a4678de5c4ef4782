// quevra-measure-worker: the preparation workers of a run that corrects no
// orientation. They hash, check and measure, so they carry FFmpeg but neither
// the window's libraries nor the face detector's.
#include "app/worker_main.h"
#include "core/workerLaunch.h"

#include <string>

namespace {

constexpr quevra::app::WorkerRole kRoles[] = {
    {quevra::ROLE_PREPARATION, quevra::app::runMeasuringPreparation},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--worker") return 64;
    return quevra::app::worker_main(argv[2], kRoles);
}
