// quevra-media-worker: the preparation workers of a run that corrects the
// orientation, which measure and re-encode videos, without the window's
// libraries.
#include "app/worker_main.h"
#include "core/workerLaunch.h"

#include <string>

namespace {

constexpr quevra::app::WorkerRole kRoles[] = {
    {quevra::ROLE_PREPARATION, quevra::app::runPreparation},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--worker") return 64;
    return quevra::app::worker_main(argv[2], kRoles);
}
