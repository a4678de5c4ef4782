// Which executable runs each worker role, and what the worker executables
// load: the scanner and upload workers start without the window's and the
// media libraries, the preparation workers without the window's, and those of
// a run that corrects nothing also without the face detector's.
#include "core/workerLaunch.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quevra {
namespace {

namespace fs = std::filesystem;

class WorkerExecutableTest : public ::testing::Test {
  protected:
    // Makes the parent folders too, so a layout is just a list of paths. No execute permission is
    // set: the lookup is expected to accept a regular file as it is.
    fs::path touch(const fs::path& relative) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        return p;
    }

    const test::TempFolder folder_{"quevra-worker-exe"};
    // Bound to the path held by folder_, which therefore has to be declared first.
    const fs::path& root_ = folder_.path();
};

// The cases show three places: the folder of the program, the helper folder next to bin, and the
// program itself when no suitable worker is found. The last one keeps a role runnable without
// worker executables.
TEST_F(WorkerExecutableTest, EachRoleFindsItsExecutableBesideTheProgramOrInTheHelperFolder) {
    struct Case {
        const char* layout;
        std::vector<const char*> files; // besides bin/quevra-uploader
        const char* role;
        // Makes a difference for the preparation role only. The scanner and upload rows expect the
        // same worker with either value.
        bool corrects;
        const char* expected; // relative to root_
    };
    const std::vector<const char*> beside = {"bin/quevra-worker", "bin/quevra-measure-worker",
                                             "bin/quevra-media-worker"};
    const std::vector<const char*> installed = {"libexec/quevra-uploader/quevra-worker",
                                                "libexec/quevra-uploader/quevra-measure-worker",
                                                "libexec/quevra-uploader/quevra-media-worker"};
    // A missing worker is replaced only by one that can do the job. The upload worker is present
    // in the row without preparation workers, yet the program is chosen, since that worker does
    // not prepare videos.
    const std::vector<Case> cases = {
        {"beside", beside, ROLE_SCANNER, false, "bin/quevra-worker"},
        {"beside", beside, ROLE_UPLOAD, true, "bin/quevra-worker"},
        {"beside", beside, ROLE_PREPARATION, false, "bin/quevra-measure-worker"},
        {"beside", beside, ROLE_PREPARATION, true, "bin/quevra-media-worker"},
        {"installed", installed, ROLE_UPLOAD, false, "libexec/quevra-uploader/quevra-worker"},
        {"installed", installed, ROLE_PREPARATION, false,
         "libexec/quevra-uploader/quevra-measure-worker"},
        {"installed", installed, ROLE_PREPARATION, true,
         "libexec/quevra-uploader/quevra-media-worker"},
        {"no workers", {}, ROLE_SCANNER, false, "bin/quevra-uploader"},
        // The correcting worker also measures; the measuring one cannot correct.
        {"measure worker missing",
         {"bin/quevra-worker", "bin/quevra-media-worker"},
         ROLE_PREPARATION,
         false,
         "bin/quevra-media-worker"},
        {"media worker missing",
         {"bin/quevra-worker", "bin/quevra-measure-worker"},
         ROLE_PREPARATION,
         true,
         "bin/quevra-uploader"},
        {"preparation workers missing",
         {"bin/quevra-worker"},
         ROLE_PREPARATION,
         false,
         "bin/quevra-uploader"},
        // A folder of that name is no executable.
        {"folder", {"bin/quevra-worker/x"}, ROLE_UPLOAD, false, "bin/quevra-uploader"},
    };
    for (const auto& c : cases) {
        // Workers left from the case before would be found again: the installed ones would answer
        // for "no workers". This removes the root as well, and touch() makes it anew.
        fs::remove_all(root_);
        const fs::path program = touch("bin/quevra-uploader");
        for (const char* f : c.files)
            touch(f);
        // Paths are compared element by element, so "bin/../libexec" would differ from "libexec".
        // The lookup has to return the path without such detours.
        EXPECT_EQ(worker_executable(c.role, program, c.corrects),
                  (root_ / c.expected).lexically_normal())
            << c.layout << ", " << c.role << (c.corrects ? ", correcting" : "");
    }
}

// Here the caller is itself a worker in the helper folder. Its siblings are found beside it, with
// no bin folder in the layout, and for an upload it finds itself.
TEST_F(WorkerExecutableTest, AWorkerStartsItsWorkersFromBesideItself) {
    touch("libexec/quevra-uploader/quevra-media-worker");
    touch("libexec/quevra-uploader/quevra-measure-worker");
    const fs::path worker = touch("libexec/quevra-uploader/quevra-worker");
    EXPECT_EQ(worker_executable(ROLE_PREPARATION, worker, true),
              root_ / "libexec/quevra-uploader/quevra-media-worker");
    EXPECT_EQ(worker_executable(ROLE_PREPARATION, worker, false),
              root_ / "libexec/quevra-uploader/quevra-measure-worker");
    EXPECT_EQ(worker_executable(ROLE_UPLOAD, worker, false), worker);
}

#ifndef _WIN32 // ldd; the Windows executables are linked static
// Every shared library the dynamic loader maps for `exe`, as ldd lists them.
std::string loaded_libraries(const std::string& exe) {
    // The exit status is not looked at. If ldd fails, its output lacks the names that the test
    // requires, and the test stops there.
    test::ChildCommand ldd;
    ldd.args = {"ldd", exe};
    return test::run_child(ldd).output;
}

TEST(WorkerLibrariesTest, TheBuiltWorkersLeaveOutTheLibrariesTheirRolesDoNotNeed) {
    const fs::path program = QUEVRA_UPLOADER_EXE;
    // The paths come from the same lookup that picks the workers, starting at the built program,
    // so the libraries examined are those of the executables a run would use.
    const fs::path lean = worker_executable(ROLE_UPLOAD, program, false);
    const fs::path measure = worker_executable(ROLE_PREPARATION, program, false);
    const fs::path media = worker_executable(ROLE_PREPARATION, program, true);
    // A worker that was not built makes the lookup fall back to another executable. Without these
    // checks the lists below would describe the wrong file.
    ASSERT_EQ(lean.filename(), "quevra-worker");
    ASSERT_EQ(measure.filename(), "quevra-measure-worker");
    ASSERT_EQ(media.filename(), "quevra-media-worker");
    ASSERT_EQ(worker_executable(ROLE_SCANNER, program, true), lean);

    const std::string program_libs = loaded_libraries(program.string());
    const std::string lean_libs = loaded_libraries(lean.string());
    const std::string measure_libs = loaded_libraries(measure.string());
    const std::string media_libs = loaded_libraries(media.string());
    // The program itself loads them all: the names below are the right ones.
    for (const char* lib : {"libwx_gtk3u_core", "libgtk-3", "libopencv_core", "libavcodec"})
        ASSERT_NE(program_libs.find(lib), std::string::npos) << lib;
    // An empty list would pass the checks for absent libraries. Requiring one library that must be
    // there shows that the list was really read; the other two workers get the same check.
    ASSERT_NE(lean_libs.find("libcurl"), std::string::npos) << lean_libs;
    // These are beginnings of names: "libopencv" covers libopencv_core and libopencv_dnn alike.
    for (const char* lib : {"libwx", "libgtk-3", "libopencv", "libavcodec", "libavformat"})
        EXPECT_EQ(lean_libs.find(lib), std::string::npos) << lib << " in\n" << lean_libs;
    ASSERT_NE(measure_libs.find("libavformat"), std::string::npos) << measure_libs;
    for (const char* lib : {"libwx", "libgtk-3", "libopencv"})
        EXPECT_EQ(measure_libs.find(lib), std::string::npos) << lib << " in\n" << measure_libs;
    ASSERT_NE(media_libs.find("libavformat"), std::string::npos) << media_libs;
    // Sets this worker apart from the measuring one, whose list must not hold any OpenCV library.
    ASSERT_NE(media_libs.find("libopencv_dnn"), std::string::npos) << media_libs;
    for (const char* lib : {"libwx", "libgtk-3"})
        EXPECT_EQ(media_libs.find(lib), std::string::npos) << lib << " in\n" << media_libs;
}

#endif

} // namespace
} // namespace quevra
