#include "app/worker_main.h"

#include "media/measureVideo.h"
#include "pipeline/mixOperation.h"
#include "pipeline/recordRequests.h"

namespace quevra::app {

pipeline::PreparationTools preparation_tools(const WorkerSession& s) {
    pipeline::PreparationTools t;
    // A stop ends a check still waiting for its answer.
    t.checkMD5 = [cfg = s.backend, &ctx = s.ctx](const fileStructure& r) {
        return pipeline::check_record_md5(cfg, r,
                                          {{}, [&ctx] { return ctx.queues.stopRequested(); }});
    };
    t.measure_video = [](const std::string& f) {
        const media::VideoMeasures m = media::measure_video(f);
        return pipeline::VideoFacts{m.size.width, m.size.height, m.duration_fps.duration,
                                    m.duration_fps.fps};
    };
    return t;
}

int runMeasuringPreparation(const WorkerSession& s) {
    // Started for a run that corrects orientation (a launcher's mistake), it
    // would upload videos uncorrected: it refuses instead.
    if (s.params.autoRotate) return s.giveUp("this worker cannot correct the orientation");
    pipeline::mixOperation(s.ctx, preparation_tools(s));
    return 0;
}

} // namespace quevra::app
