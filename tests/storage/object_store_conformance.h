#pragma once
// The conformance suite every ObjectStore passes: the semantics the resumable
// upload and the pipeline rely on, against the store's service. A store joins
// it with one instantiation (see oss_store_conformance_test.cpp):
//
//   INSTANTIATE_TEST_SUITE_P(Name, ObjectStoreConformance,
//                            ::testing::Values(StoreKind{"Name", start}),
//                            store_kind_name);

#include "base/expected.h"
#include "storage/object_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quevra::storage::conformance {

// One running service and the stores that reach it. Each test gets a fresh
// one, so no test sees another's objects.
class StoreUnderTest {
  public:
    virtual ~StoreUnderTest() = default;

    // A store signed with credentials the service accepts.
    virtual std::unique_ptr<ObjectStore> open() = 0;

    struct Refused {
        std::string what; // e.g. "wrong secret"
        std::unique_ptr<ObjectStore> store;
        std::string code;   // the service's error code for it
        std::string secret; // what the store signs with, never to appear in an error text
    };
    // Stores whose credentials the service refuses, with the code it answers.
    virtual std::vector<Refused> refused() = 0;

    // Keys of the multipart uploads the service holds begun and neither
    // completed nor aborted, as the service itself knows them.
    virtual std::vector<std::string> unfinishedUploads() = 0;
};

struct StoreKind {
    std::string name; // a test-name part: letters and digits
    std::function<Expected<std::unique_ptr<StoreUnderTest>>()> start;
};

inline void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.name;
}

inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
    return info.param.name;
}

class ObjectStoreConformance : public ::testing::TestWithParam<StoreKind> {
  protected:
    void SetUp() override;
    void TearDown() override { service_.reset(); }

    StoreUnderTest& service() { return *service_; }

  private:
    std::unique_ptr<StoreUnderTest> service_;
};

} // namespace quevra::storage::conformance
