// Fault switches: each kind, set from the command line or at run time, is
// what a client sees on the wire.

#include "support/backend_wire.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "test_json.h"

#include <fstream>
#include <functional>
#include <regex>

namespace quevra::test {
namespace {

constexpr const char* kActivity = "/vendra/video/getVedioActivityListByUser.json";
constexpr const char* kPoint = "/vendra/video/getVedioPointListByActivityID.json";

// Compared byte for byte, and its size with the declared Content-Length, so key order and spacing
// matter as much as the values.
const std::string kPointsOf101 =
    "{\"status\":0,\"result\":[{\"point_name\":\"起点\",\"point_id\":1},"
    "{\"point_name\":\"十公里补给站\",\"point_id\":2},{\"point_name\":\"终点拱门\",\"point_id\":3}]"
    "}";

// The arguments go into the query string unescaped, so pass just characters that are valid there.
// The result is empty if no answer came; a refused switch is an answer with status 400.
httplib::Result set_fault(int port, const std::string& endpoint, const std::string& kind) {
    httplib::Client cli("127.0.0.1", port);
    return cli.Post(("/__standin/fault?endpoint=" + endpoint + "&kind=" + kind).c_str());
}

// Reads the file afresh on each call and returns an empty string if it is missing or has no lines.
// To see a request's entry, call it before sending another.
std::string last_log_line(const StandinProcess& s) {
    std::ifstream in(s.record_file());
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    return last;
}

class FaultSwitches : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& faults) {
        const auto err = standin.start(StandinOptions{faults, {}, {}});
        ASSERT_FALSE(err) << *err;
    }
    // Empty when no complete answer arrived, so a test must check it before reading status or
    // body.
    std::optional<WireAnswer> points() {
        return wire_get(standin.port(), kPoint, {{"activity_id", "101"}});
    }

    StandinProcess standin;
};

TEST_F(FaultSwitches, CommandLineFaultHitsItsEndpointOnly) {
    start({"point=status500"});
    const auto r = points();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(r->body.find("<html>"), std::string::npos);

    const auto other = wire_get(standin.port(), kActivity, {{"uid", "10001"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(parse_json(other->body)["status"].GetInt(), 0);
}

TEST_F(FaultSwitches, EachKindAsTheClientSeesIt) {
    start({});
    const struct {
        const char* kind;
        int status;
        std::function<bool(const std::string&)> body_ok;
    } cases[] = {
        {"status500", 500,
         [](const std::string& b) { return b.find("<html>") != std::string::npos; }},
        {"empty", 200, [](const std::string& b) { return b.empty(); }},
        {"notjson", 200,
         [](const std::string& b) { return b.size() > 10 && parse_json(b).HasParseError(); }},
        {"short", 200, [](const std::string& b) { return b.size() == 10; }},
        {"slow:200", 200, [](const std::string& b) { return b == kPointsOf101; }},
        {"late:200", 200, [](const std::string& b) { return b == kPointsOf101; }},
        {"refuse", 200,
         [](const std::string& b) { return parse_json(b)["status"].GetInt() == -9; }},
        {"none", 200, [](const std::string& b) { return b == kPointsOf101; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto set = set_fault(standin.port(), "point", c.kind);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->status, 200) << set->body;
        const auto r = points();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_TRUE(c.body_ok(r->body)) << r->body;
        // Read right after points(), so the last line belongs to that request. The kind is logged
        // with its argument, for example "slow:200", and with "none" there is no fault field at
        // all.
        const std::string logged = last_log_line(standin);
        if (std::string(c.kind) == "none") {
            EXPECT_EQ(logged.find("\"fault\""), std::string::npos) << logged;
        } else {
            EXPECT_NE(logged.find("\"fault\":\"" + std::string(c.kind) + "\""), std::string::npos)
                << logged;
        }
    }
}

TEST_F(FaultSwitches, ACountedFaultHitsThatManyRequestsThenEnds) {
    start({});
    httplib::Client cli("127.0.0.1", standin.port());
    const auto set = cli.Post("/__standin/fault?endpoint=point&kind=status500&times=2");
    ASSERT_TRUE(set && set->status == 200);
    std::vector<int> seen;
    // value() throws if an answer is missing, which GoogleTest reports as a failure instead of
    // recording a wrong status.
    for (int i = 0; i < 4; ++i)
        seen.push_back(points().value().status);
    // times=2 uses up the fault on the first two requests; the last two get the normal answer
    // without any further switch.
    EXPECT_EQ(seen, (std::vector<int>{500, 500, 200, 200}));
    const auto bad = cli.Post("/__standin/fault?endpoint=point&kind=status500&times=x");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(FaultSwitches, DropCutsTheAnswerShortOfItsDeclaredLength) {
    start({"point=drop"});
    EXPECT_FALSE(points()) << "a cut-short answer is no answer";
    EXPECT_FALSE(origin_get(standin.port(), std::string(kPoint) + "?activity_id=101"));

    // Read as raw bytes because both clients above discard the cut answer. Identity encoding keeps
    // the body uncompressed, so its length can be compared with the plain text.
    const auto raw = raw_exchange(
        standin.port(),
        "GET http://127.0.0.1/vendra/video/getVedioPointListByActivityID.json?activity_id=101 "
        "HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(*raw, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase)))
        << *raw;
    const size_t declared = std::stoul(m[1]);
    const size_t body_at = raw->find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    // The 4 is the length of the blank line "\r\n\r\n" that ends the headers.
    const size_t received = raw->size() - body_at - 4;
    EXPECT_EQ(declared, kPointsOf101.size());
    EXPECT_GT(received, 0u);
    // With the check above, the body must be partly there: neither missing altogether nor
    // complete.
    EXPECT_LT(received, declared);
}

TEST_F(FaultSwitches, HangAnswersNeverButLetsTheStandinStop) {
    start({"callback=hang"});
    httplib::Client cli("127.0.0.1", standin.port());
    // The held request is never answered, so the client has to give up by itself, here after one
    // second.
    cli.set_read_timeout(1, 0);
    EXPECT_FALSE(cli.Get("/vendra/video/uploadCallback.json?uid=10001")) << "no answer at all";
    const auto other = points();
    ASSERT_TRUE(other) << "the other endpoints still answer";
    EXPECT_EQ(other->body, kPointsOf101);
    // Stopped explicitly while the fault is still set, to check that the exit code is 0.
    EXPECT_EQ(standin.stop(), 0) << "the held request does not keep the stand-in from ending";
}

TEST_F(FaultSwitches, EveryEndpointCanBeSwitched) {
    start({});
    const struct {
        const char* endpoint;
        const char* target;
    } cases[] = {
        {"captcha", "/vendra/tool/getPatchca.json?uuid=x"},
        {"picture", "/captcha/x.png"},
        {"code", "/vendra/py/getCode?tel=13800138000"},
        {"activity", "/vendra/video/getVedioActivityListByUser.json?uid=10001"},
        {"point", "/vendra/video/getVedioPointListByActivityID.json?activity_id=101"},
        {"checkmd5", "/vendra/video/checkVideoMd5.json?uid=10001"},
        {"sts", "/vendra/video/getSTSKey.json?uid=10001"},
        {"callback", "/vendra/video/uploadCallback.json?uid=10001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto before = origin_get(standin.port(), c.target);
        ASSERT_TRUE(before);
        // A body before the switch shows that the empty one afterwards comes from the fault and
        // not from the endpoint itself.
        EXPECT_FALSE(before->body.empty());
        ASSERT_TRUE(set_fault(standin.port(), c.endpoint, "empty"));
        const auto during = origin_get(standin.port(), c.target);
        ASSERT_TRUE(during);
        EXPECT_EQ(during->status, 200);
        EXPECT_TRUE(during->body.empty()) << during->body;
        // Cleared again so that one endpoint's fault is not left on while the next is tested.
        ASSERT_TRUE(set_fault(standin.port(), c.endpoint, "none"));
    }
}

TEST_F(FaultSwitches, UnknownSwitchesAreRefused) {
    start({});
    // Three different mistakes: an unknown endpoint, an unknown kind, and a known kind whose
    // argument is not a number.
    for (const auto& [endpoint, kind] : {std::pair{"nowhere", "empty"}, std::pair{"point", "boom"},
                                         std::pair{"point", "slow:x"}}) {
        const auto r = set_fault(standin.port(), endpoint, kind);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << endpoint << "=" << kind;
    }
    // A refused switch must leave nothing behind, so the endpoint named in two of the bad requests
    // still answers in full.
    const auto r = points();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, kPointsOf101);

    StandinProcess bad;
    // On the command line the same mistake makes the start itself fail: start() returns an error,
    // which counts as true here.
    EXPECT_TRUE(bad.start(StandinOptions{{"point=boom"}, {}, {}}));
}

} // namespace
} // namespace quevra::test
