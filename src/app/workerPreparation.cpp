#include "app/workerMain.h"

#include "media/measureVideo.h"
#include "media/picPosition.h"
#include "pipeline/autoRotate.h"
#include "pipeline/mixOperation.h"
#include "pipeline/recordRequests.h"

#include <memory>

namespace quevra::app {

namespace {

// Threads of one re-encode; several preparation workers re-encode at once.
constexpr int kReencodeThreads = 4;

pipeline::PreparationTools preparation_tools(const backend::BackendConfig& cfg) {
    pipeline::PreparationTools t;
    t.checkMD5 = [cfg](const fileStructure& r) { return pipeline::check_record_md5(cfg, r); };
    t.measure_video = [](const std::string& f) {
        const media::VideoMeasures m = media::measure_video(f);
        return pipeline::VideoFacts{m.size.width, m.size.height, m.duration_fps.duration,
                                    m.duration_fps.fps};
    };
    return t;
}

} // namespace

int runPreparation(const WorkerSession& s) {
    pipeline::PreparationTools tools = preparation_tools(s.backend);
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
