// The peers' official SDKs (ali-oss; the face-detection SDK) as reference
// clients of the stand-in program: each check script runs under node against
// a fresh stand-in and prints what failed. Our client and our stand-in could
// share a misreading; the SDKs cannot.

#include "support/child_process.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>

#include <iostream>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quevra::test {
namespace {

namespace fs = std::filesystem;

struct NodeRun {
    int exit_code = -1; // -1: killed after the time limit
    std::string output;
};

// Runs `node script args...` with extra environment, stdout and stderr
// together, stopped by its pid after `limit`.
NodeRun run_node(const std::string& script, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env,
                 std::chrono::seconds limit = std::chrono::seconds(120)) {
    NodeRun run;
    std::vector<std::string> argv_store = {QUEVRA_NODE,
                                           (fs::path(QUEVRA_SDK_DIR) / script).string()};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    ChildCommand command;
    command.args = std::move(argv_store);
    // NODE_PATH lets the scripts require the SDKs from a folder outside their own module lookup.
    command.env = {std::string("NODE_PATH=") + QUEVRA_SDK_MODULES};
    command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
    command.limit = limit;
    ChildRun child = run_child(command);
    // If node could not be started, the reason takes the place of the output, so the test's
    // failure message shows it.
    run.output = child.started ? std::move(child.output) : child.error;
    run.exit_code = child.exit_code;
    if (child.timed_out) run.output += "\n(stopped after " + std::to_string(limit.count()) + " s)";
    return run;
}

// The SDKs are installed by scripts/bootstrap (npm ci from the lockfile).
void expect_sdks_installed() {
    // ASSERT leaves just this function, so the caller has to look for the fatal failure itself.
    ASSERT_TRUE(fs::exists(fs::path(QUEVRA_SDK_MODULES) / "ali-oss" / "package.json") &&
                fs::exists(fs::path(QUEVRA_SDK_MODULES) / "@alicloud" / "facebody20191230"))
        << "the official SDKs are not installed in " << QUEVRA_SDK_MODULES
        << "; scripts/bootstrap installs them (npm ci in tests/sdk's lockfile)";
}

const std::string kKey = "STS.SdkCheckKey0001:SdkCheckSecret0000000000000001:sdk-check-token";
// Ends in a colon so that start_standin can append the expiry time as a fourth field; kKey has
// three fields and no expiry.
const std::string kExpiredKey = "STS.SdkCheckOld0001:SdkCheckSecret0000000000000002:sdk-old-token:";

// Not derived from ::testing::Test, so that AliOss and FaceSdk can combine it with TestWithParam
// without having two Test bases.
class SdkFixture {
  protected:
    void start_standin() {
        expect_sdks_installed();
        if (::testing::Test::HasFatalFailure()) return;
        StandinOptions o;
        // One minute in the past, so the second key has expired before the first request.
        const auto past = std::to_string(std::time(nullptr) - 60);
        o.extra_args = {"--oss-key", kKey, "--oss-key", kExpiredKey + past};
        const auto err = standin_.start(o);
        ASSERT_FALSE(err) << *err;
        work_ = standin_.folder() / "sdk-work";
        fs::create_directories(work_);
    }

    std::vector<std::string> base_env() const {
        return {"QUEVRA_STANDIN_PORT=" + std::to_string(standin_.port()),
                "QUEVRA_WORK=" + work_.string()};
    }

    StandinProcess standin_;
    fs::path work_;
};

// ---- ali-oss ----

struct OssCase {
    const char* group;
    const char* signature;  // v1, v4
    const char* addressing; // virtual, path
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of OssCase;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const OssCase& c, std::ostream* os) {
    *os << c.group << "/" << c.signature << "/" << c.addressing;
}

class AliOss : public SdkFixture, public ::testing::TestWithParam<OssCase> {
  protected:
    void SetUp() override { start_standin(); }
};

TEST_P(AliOss, ChecksPass) {
    std::vector<std::string> env = base_env();
    env.push_back("QUEVRA_OSS_BUCKET=quevra-demo");
    env.push_back("QUEVRA_OSS_REGION=oss-cn-beijing");
    env.push_back("QUEVRA_OSS_KEY=" + kKey);
    // Drops the trailing colon, so the script gets the same three-field form as kKey and is not
    // told that the key has expired.
    env.push_back("QUEVRA_OSS_EXPIRED_KEY=" + kExpiredKey.substr(0, kExpiredKey.size() - 1));
    env.push_back(std::string("QUEVRA_OSS_SIGNATURE=") + GetParam().signature);
    env.push_back(std::string("QUEVRA_OSS_ADDRESSING=") + GetParam().addressing);
    const NodeRun run = run_node("oss_checks.js", {GetParam().group}, env);
    std::cout << run.output; // which checks ran, also when all passed
    EXPECT_EQ(run.exit_code, 0) << run.output << "\nstand-in console:\n" << standin_.console();
    // A script that ran no check could also exit with 0, so at least one "ok " line is required.
    EXPECT_NE(run.output.find("ok "), std::string::npos) << run.output;
}

// Gives 12 cases: for each of two signatures, five groups with virtual addressing plus objects
// with path addressing.
std::vector<OssCase> oss_cases() {
    std::vector<OssCase> out;
    for (const char* signature : {"v1", "v4"}) {
        for (const char* group : {"objects", "multipart", "resume", "parts", "refusals"})
            out.push_back({group, signature, "virtual"});
        // Path style shares the code past the address; objects show it.
        out.push_back({"objects", signature, "path"});
    }
    return out;
}

// Names must be unique and made of letters, digits and underscores. The addressing part keeps
// objects_v1_virtual and objects_v1_path apart.
INSTANTIATE_TEST_SUITE_P(Sdk, AliOss, ::testing::ValuesIn(oss_cases()), [](const auto& info) {
    return std::string(info.param.group) + "_" + info.param.signature + "_" + info.param.addressing;
});

// ---- the face-detection SDK ----

struct FaceCase {
    const char* group;     // detect, refusals
    const char* signature; // acs3 (the SDK's default), v2 (HMAC-SHA1)
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << c.group << "/" << c.signature;
}

class FaceSdk : public SdkFixture, public ::testing::TestWithParam<FaceCase> {
  protected:
    void SetUp() override { start_standin(); }
};

TEST_P(FaceSdk, ChecksPass) {
    std::vector<std::string> env = base_env();
    env.push_back("QUEVRA_FACE_KEY_ID=" + standin_.secrets().face_access_key_id);
    env.push_back("QUEVRA_FACE_KEY_SECRET=" + standin_.secrets().face_access_key_secret);
    env.push_back(std::string("QUEVRA_FACE_SIGNATURE=") + GetParam().signature);
    env.push_back(std::string("QUEVRA_FACE_PICTURE=") + QUEVRA_TEST_FIXTURES + "/astronaut.jpg");
    const NodeRun run = run_node("face_checks.js", {GetParam().group}, env);
    std::cout << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output << "\nstand-in console:\n" << standin_.console();
    // As in the storage test, an exit code of 0 without an "ok " line does not pass.
    EXPECT_NE(run.output.find("ok "), std::string::npos) << run.output;
}

// Two groups times two signatures give four cases, named like detect_acs3.
INSTANTIATE_TEST_SUITE_P(Sdk, FaceSdk,
                         ::testing::Values(FaceCase{"detect", "acs3"}, FaceCase{"detect", "v2"},
                                           FaceCase{"refusals", "acs3"},
                                           FaceCase{"refusals", "v2"}),
                         [](const auto& info) {
                             return std::string(info.param.group) + "_" + info.param.signature;
                         });

} // namespace
} // namespace quevra::test
