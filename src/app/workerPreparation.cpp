/*
 * Runs the preparation loop with the shared tools, adding a re-encoding step backed by a face
 * detector when the run asks for orientation correction.
 */
#include "app/worker_main.h"

#include "media/picPosition.h"
#include "pipeline/autoRotate.h"
#include "pipeline/mixOperation.h"

#include <memory>

namespace quevra::app {

namespace {

// Threads of one re-encode; several preparation workers re-encode at once.
constexpr int kReencodeThreads = 4;

} // namespace

int runPreparation(const WorkerSession& s) {
    pipeline::PreparationTools tools = preparation_tools(s);
    // Declared outside the if because the autoRotate closure keeps a reference to it: it has to
    // live until mixOperation returns.
    std::unique_ptr<media::FaceDetector> detector;
    if (s.params.autoRotate) {
        auto made = media::make_face_detector(s.settings);
        if (!made) return s.giveUp(made.error());
        detector = std::move(*made);
        tools.autoRotate = [&s, &detector](fileStructure& r) {
            return pipeline::autoRotate(s.ctx, r, s.params.tmpPath, *detector, kReencodeThreads);
        };
    }
    pipeline::mixOperation(s.ctx, tools);
    return 0;
}

} // namespace quevra::app
