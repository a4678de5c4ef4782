#pragma once
// What the whole-run tests share: a stand-in with a media folder, generated
// clips, the confirmations the backend accepted, and the bucket read back.

#include "backend/getAliSTS.h"
#include "base/text.h"
#include "platform/paths.h"
#include "storage/oss_address.h"
#include "storage/oss_client.h"
#include "support/linux_command.h"
#include "support/run_report.h"
#include "support/uploader_process.h"
#include "utils/json.h"
#include "utils/md5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace quevra::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `n` bytes from a generator seeded with `seed`: content no other file shares.
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(n, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    return data;
}

inline void write_random(const fs::path& file, size_t bytes, unsigned seed) {
    std::ofstream(file, std::ios::binary) << random_bytes(bytes, seed);
}

// A small clip of the given container; `variant` makes its content unique.
inline void make_media(const fs::path& file, int variant) {
    const std::string ext = file.extension().string();
    const std::string lower = ascii_lower(ext);
    const std::string v = std::to_string(variant);
    std::string cmd = "ffmpeg -nostdin -loglevel error -y ";
    if (lower == ".mp3") {
        cmd +=
            "-f lavfi -i sine=frequency=" + std::to_string(200 + 20 * variant) + ":duration=0.5 ";
    } else {
        cmd += "-f lavfi -i testsrc=size=160x120:rate=10:duration=0.5 -vf drawtext=text=" + v +
               ":fontcolor=white:x=" + v + ":y=" + v + " ";
        if (lower == ".mts")
            cmd += "-c:v libx264 -f mpegts ";
        else if (lower == ".avi")
            cmd += "-c:v mpeg4 ";
        else
            cmd += "-c:v libx264 -pix_fmt yuv420p ";
    }
    cmd += "'" + linux_path(file) + "'";
    if (run_linux_shell(cmd) != 0) {
        // Without drawtext support, vary the picture another way.
        std::string alt = cmd;
        alt.replace(alt.find("-vf drawtext"),
                    alt.find(" ", alt.find("fontcolor")) - alt.find("-vf drawtext"),
                    "-vf hue=h=" + std::to_string(variant * 17));
        ASSERT_EQ(run_linux_shell(alt), 0) << alt;
    }
}

struct Confirmation {
    std::map<std::string, std::string> fields;
};

// Confirmations the backend accepted and answered, from the stand-in's
// request record.
inline std::vector<Confirmation> confirmations(const StandinProcess& standin) {
    std::vector<Confirmation> out;
    std::istringstream in(read_file(standin.record_file()));
    std::string line;
    while (std::getline(in, line)) {
        auto j = parse_json(line);
        if (!j || j->string_member("path") != "/vendra/video/uploadCallback.json") continue;
        const JsonValue* status = j->find("status");
        if (!status || status->as_int64() != 200) continue;
        // Faults that keep the backend from confirming, or its answer from
        // arriving; a delayed answer still confirms.
        const std::string fault = j->string_member("fault").value_or("none");
        if (fault != "none" && !fault.starts_with("slow:") && !fault.starts_with("late:")) continue;
        Confirmation c;
        for (const JsonValue& pair : j->find("fields")->items())
            c.fields[pair.items().at(0).text()] = pair.items().at(1).text();
        out.push_back(std::move(c));
    }
    return out;
}

class RunFixture : public ::testing::Test {
  protected:
    virtual StandinOptions standin_options() const { return {}; }

    void SetUp() override {
        auto err = standin_.start(standin_options());
        ASSERT_FALSE(err) << *err;
        // No earlier run's checkpoints or lock: on Windows the working folder
        // is the desktop's, the same for every test.
        fs::remove_all(uploader_working_folder(standin_));
        // UTF-8 names become paths through path_from_utf8: on Windows a
        // narrow path is read in the ANSI code page.
        folder_ = standin_.folder() / platform::path_from_utf8("素材");
        fs::create_directories(folder_);
    }

    // `times` above 0: the fault hits only that many requests.
    void fault(const std::string& endpoint, const std::string& kind, int times = 0) {
        ASSERT_NO_THROW(standin_.backend_fault(endpoint, kind, times));
    }

    // Every confirmed object read back from the bucket equals its file.
    void expect_stored_byte_identical(const std::vector<Confirmation>& confirmed) {
        const backend::BackendConfig cfg{
            "127.0.0.1", standin_.port(), standin_.secrets().auth_login,
            standin_.secrets().sms_sign_prefix, standin_.secrets().sts_iv};
        auto creds = backend::getAliSTS(cfg, {UserId{"10001", true}, "13800138000", 101});
        ASSERT_TRUE(creds) << creds.error();
        auto endpoint =
            storage::parse_endpoint("http://127.0.0.1:" + std::to_string(standin_.port()));
        ASSERT_TRUE(endpoint);
        storage::OssClient client(
            {creds->accessKeyId, creds->accessKeySecret, creds->securityToken}, *endpoint,
            "quevra-demo");
        for (const auto& c : confirmed) {
            const std::string& name = c.fields.at("origin_filename");
            auto object = client.getObject(c.fields.at("key"));
            ASSERT_TRUE(object) << name;
            const fs::path file = folder_ / platform::path_from_utf8(name);
            EXPECT_EQ(object.value(), read_file(file)) << name;
            EXPECT_EQ(c.fields.at("file_size"), std::to_string(fs::file_size(file))) << name;
        }
    }

    // The run report, where the tests ask the uploader to write it (--report).
    fs::path report_file() const { return standin_.folder() / "report.json"; }
    JsonValue report() {
        auto j = parse_json(read_file(report_file()));
        EXPECT_TRUE(j) << read_file(report_file());
        return j ? *j : JsonValue();
    }

    enum class Reasons { Left, Kept };
    // Each file's outcome by file name, as "uploaded" or, with the reasons
    // kept, "failed:<reason>" ("uploaded:" when the report gives none).
    std::map<std::string, std::string> outcomes(Reasons reasons = Reasons::Left) {
        auto read = report_outcomes(report_file());
        EXPECT_TRUE(read) << read.error();
        std::map<std::string, std::string> out;
        if (read)
            for (const auto& [file, o] : *read)
                out[file] = reasons == Reasons::Kept ? o.outcome + ":" + o.reason : o.outcome;
        return out;
    }

    UploaderOptions options(std::vector<std::string> extra_args = {}) const {
        UploaderOptions o;
        o.folder = folder_;
        o.extra_args = std::move(extra_args);
        return o;
    }

    StandinProcess standin_;
    fs::path folder_;
};

} // namespace quevra::test
