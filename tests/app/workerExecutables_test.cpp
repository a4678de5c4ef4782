// Which executable runs each worker role, and what the worker executables
// load: the scanner and upload workers start without the window's and the
// media libraries, the preparation workers without the window's.
#include "core/workerLaunch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace quevra {
namespace {

namespace fs = std::filesystem;

class WorkerExecutableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quevra-worker-exe-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path touch(const fs::path& relative) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        return p;
    }

    fs::path root_;
};

TEST_F(WorkerExecutableTest, EachRoleFindsItsExecutableBesideTheProgramOrInTheHelperFolder) {
    struct Case {
        const char* layout;
        std::vector<const char*> files; // besides bin/quevra-uploader
        const char* role;
        const char* expected; // relative to root_
    };
    const std::vector<Case> cases = {
        {"beside",
         {"bin/quevra-worker", "bin/quevra-media-worker"},
         ROLE_SCANNER,
         "bin/quevra-worker"},
        {"beside",
         {"bin/quevra-worker", "bin/quevra-media-worker"},
         ROLE_UPLOAD,
         "bin/quevra-worker"},
        {"beside",
         {"bin/quevra-worker", "bin/quevra-media-worker"},
         ROLE_PREPARATION,
         "bin/quevra-media-worker"},
        {"installed",
         {"libexec/quevra-uploader/quevra-worker", "libexec/quevra-uploader/quevra-media-worker"},
         ROLE_UPLOAD,
         "libexec/quevra-uploader/quevra-worker"},
        {"installed",
         {"libexec/quevra-uploader/quevra-worker", "libexec/quevra-uploader/quevra-media-worker"},
         ROLE_PREPARATION,
         "libexec/quevra-uploader/quevra-media-worker"},
        {"no workers", {}, ROLE_SCANNER, "bin/quevra-uploader"},
        {"media worker missing", {"bin/quevra-worker"}, ROLE_PREPARATION, "bin/quevra-uploader"},
        // A folder of that name is no executable.
        {"folder", {"bin/quevra-worker/x"}, ROLE_UPLOAD, "bin/quevra-uploader"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        const fs::path program = touch("bin/quevra-uploader");
        for (const char* f : c.files)
            touch(f);
        EXPECT_EQ(worker_executable(c.role, program), (root_ / c.expected).lexically_normal())
            << c.layout << ", " << c.role;
    }
}

TEST_F(WorkerExecutableTest, AWorkerStartsItsWorkersFromBesideItself) {
    touch("libexec/quevra-uploader/quevra-media-worker");
    const fs::path worker = touch("libexec/quevra-uploader/quevra-worker");
    EXPECT_EQ(worker_executable(ROLE_PREPARATION, worker),
              root_ / "libexec/quevra-uploader/quevra-media-worker");
    EXPECT_EQ(worker_executable(ROLE_UPLOAD, worker), worker);
}

// Every shared library the dynamic loader maps for `exe`, as ldd lists them.
std::string loaded_libraries(const std::string& exe) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("ldd '" + exe + "'").c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    return out;
}

TEST(WorkerLibrariesTest, TheBuiltWorkersLeaveOutTheLibrariesTheirRolesDoNotNeed) {
    const fs::path program = QUEVRA_UPLOADER_EXE;
    const fs::path lean = worker_executable(ROLE_UPLOAD, program);
    const fs::path media = worker_executable(ROLE_PREPARATION, program);
    ASSERT_EQ(lean.filename(), "quevra-worker");
    ASSERT_EQ(media.filename(), "quevra-media-worker");
    ASSERT_EQ(worker_executable(ROLE_SCANNER, program), lean);

    const std::string program_libs = loaded_libraries(program.string());
    const std::string lean_libs = loaded_libraries(lean.string());
    const std::string media_libs = loaded_libraries(media.string());
    // The program itself loads them all: the names below are the right ones.
    for (const char* lib : {"libwx_gtk3u_core", "libgtk-3", "libopencv_core", "libavcodec"})
        ASSERT_NE(program_libs.find(lib), std::string::npos) << lib;
    ASSERT_NE(lean_libs.find("libcurl"), std::string::npos) << lean_libs;
    for (const char* lib : {"libwx", "libgtk-3", "libopencv", "libavcodec", "libavformat"})
        EXPECT_EQ(lean_libs.find(lib), std::string::npos) << lib << " in\n" << lean_libs;
    ASSERT_NE(media_libs.find("libavformat"), std::string::npos) << media_libs;
    for (const char* lib : {"libwx", "libgtk-3"})
        EXPECT_EQ(media_libs.find(lib), std::string::npos) << lib << " in\n" << media_libs;
}

} // namespace
} // namespace quevra
