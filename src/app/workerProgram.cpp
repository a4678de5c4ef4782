// quevra-worker: the scanner and the upload workers of a run, without the
// window's or the media libraries, so that they start in a few milliseconds.
#include "app/worker_main.h"
#include "core/workerLaunch.h"

#include <string>

namespace {

constexpr quevra::app::WorkerRole kRoles[] = {
    {quevra::ROLE_SCANNER, quevra::app::runScanner},
    {quevra::ROLE_UPLOAD, quevra::app::runUpload},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--worker") return 64;
    return quevra::app::worker_main(argv[2], kRoles);
}
