// OssClient in the object-store conformance suite, against the OSS stand-in
// (quevra-oss-standin), started for each test and stopped by its process id.

#include "object_store_conformance.h"

#include "storage/oss_client.h"
#include "support/standin_process.h"
#include "support/temp_folder.h"

#include <ctime>

namespace quevra::storage::conformance {
namespace {

constexpr const char* kBucket = "quevra-test";

class OssStandin : public StoreUnderTest {
  public:
    std::optional<std::string> start() {
        const auto past = std::to_string(std::time(nullptr) - 60);
        return standin_.start_oss(
            {data_.path(), {"STS.good:secret-1:token-1", "STS.old:secret-2:token-2:" + past}, {}});
    }

    std::unique_ptr<ObjectStore> open() override {
        return client({"STS.good", "secret-1", "token-1"});
    }

    std::vector<Refused> refused() override {
        std::vector<Refused> out;
        const auto add = [&](const char* what, Credentials cred, const char* code) {
            std::string secret = cred.accessKeySecret;
            out.push_back({what, client(std::move(cred)), code, std::move(secret)});
        };
        add("wrong secret", {"STS.good", "not-the-secret", "token-1"}, "SignatureDoesNotMatch");
        add("unknown key", {"STS.nobody", "secret-1", "token-1"}, "InvalidAccessKeyId");
        add("wrong token", {"STS.good", "secret-1", "token-x"}, "InvalidSecurityToken");
        add("expired token", {"STS.old", "secret-2", "token-2"}, "SecurityTokenExpired");
        return out;
    }

    std::vector<std::string> unfinishedUploads() override { return standin_.unfinished_uploads(); }

  private:
    std::unique_ptr<ObjectStore> client(Credentials cred) {
        return std::make_unique<OssClient>(std::move(cred), *parse_endpoint(standin_.endpoint()),
                                           kBucket);
    }

    test::TempFolder data_{"quevra-oss-conformance"};
    test::StandinProcess standin_; // stopped before its data folder goes
};

Expected<std::unique_ptr<StoreUnderTest>> start_oss_standin() {
    auto service = std::make_unique<OssStandin>();
    if (auto failed = service->start()) return Error{*failed};
    return std::unique_ptr<StoreUnderTest>(std::move(service));
}

INSTANTIATE_TEST_SUITE_P(Oss, ObjectStoreConformance,
                         ::testing::Values(StoreKind{"OssStandin", start_oss_standin}),
                         store_kind_name);

} // namespace
} // namespace quevra::storage::conformance
