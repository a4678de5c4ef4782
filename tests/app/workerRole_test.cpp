// A worker role that throws ends like one that gives up: its failure is
// posted from the message catalogue and the worker exits with the give-up
// status, so the window releases its token and the run goes on.
#include "app/worker_main.h"
#include "core/workerLaunch.h"
#include "core/workerMessages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quevra::app {
namespace {

struct RoleCase {
    const char* name;
    int (*run)(const WorkerSession&);
    int code;
    const char* posted; // the message's "why", or nullptr for none
};

int throws_error(const WorkerSession&) {
    throw std::runtime_error("disk vanished");
}
int throws_other(const WorkerSession&) {
    throw 42;
}
int ends_well(const WorkerSession&) {
    return 0;
}
int gives_up(const WorkerSession& s) {
    return s.giveUp("no settings");
}

TEST(WorkerRole, AThrowingRoleIsReportedAndEndsWithTheGiveUpStatus) {
    const RoleCase cases[] = {
        {"throws_error", throws_error, 4, "unexpected failure: disk vanished"},
        {"throws_other", throws_other, 4, "unexpected failure"},
        {"gives_up", gives_up, 4, "no settings"},
        {"ends_well", ends_well, 0, nullptr},
    };
    auto settings = Settings::parse("", "settings.conf");
    ASSERT_TRUE(settings) << settings.error();
    const RunParams params;
    const backend::BackendConfig backend;
    for (const RoleCase& c : cases) {
        SCOPED_TRACE(c.name);
        QueueStore queues;
        pipeline::WorkerContext ctx{queues, 77, [](long) {}};
        const std::string role = ROLE_UPLOAD;
        const WorkerSession session{role, params, *settings, backend, std::chrono::seconds(1), ctx};
        EXPECT_EQ(run_role({ROLE_UPLOAD, c.run}, session), c.code);
        auto message = queues.take(QueueId::messageQueue);
        if (!c.posted) {
            EXPECT_FALSE(message);
            continue;
        }
        ASSERT_TRUE(message && message->value);
        EXPECT_EQ(*message->value, messages::workerCannotWork(77, ROLE_UPLOAD, c.posted));
    }
}

// A run that corrects the orientation must never have its videos prepared by
// the worker that cannot: it refuses before taking any record.
TEST(WorkerRole, TheMeasuringPreparationRefusesARunThatCorrects) {
    auto settings = Settings::parse("", "settings.conf");
    ASSERT_TRUE(settings) << settings.error();
    RunParams params;
    params.autoRotate = true;
    const backend::BackendConfig backend;
    QueueStore queues;
    queues.put_text(QueueId::file_queue, "{}");
    pipeline::WorkerContext ctx{queues, 78, [](long) {}};
    const std::string role = ROLE_PREPARATION;
    const WorkerSession session{role, params, *settings, backend, std::chrono::seconds(1), ctx};
    EXPECT_EQ(run_role({ROLE_PREPARATION, runMeasuringPreparation}, session), 4);
    EXPECT_EQ(queues.size(QueueId::file_queue), 1u) << "no record was taken";
    auto message = queues.take(QueueId::messageQueue);
    ASSERT_TRUE(message && message->value);
    EXPECT_EQ(*message->value,
              messages::workerCannotWork(78, ROLE_PREPARATION,
                                         "this worker cannot correct the orientation"));
}

} // namespace
} // namespace quevra::app
