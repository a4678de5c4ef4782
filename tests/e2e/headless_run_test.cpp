// Whole runs through the real processes: the uploader in its headless mode,
// its queue service and worker processes, against the stand-in peers.
#include "run_fixture.h"

#include "platform/process.h"

#include <mutex>
#include <set>

namespace quevra::test {
namespace {

using HeadlessRun = RunFixture;

TEST_F(HeadlessRun, TwentyFilesUploadedOnceThenKnown) {
    // Beside the mixed-case extensions, several names contain words of the log itself, a comma, a
    // percent sign, spaces or Chinese characters. The counts below therefore match the comma
    // before a status and the line end after it: the file 传输成功.mp4 does not count as ",传输成功\n".
    const std::vector<std::string> names = {"a1.mov",
                                            "a2.MOV",
                                            "b1.mp4",
                                            "b2.mp4",
                                            "b3.Mp4",
                                            "c1.MTS",
                                            "c2.mts",
                                            "d1.avi",
                                            "d2.AVI",
                                            "e1.mp3",
                                            "e2.mp3",
                                            "complete.mp4",
                                            "percent,x (5%).mov",
                                            "file length7.mp4",
                                            "mixOperation quit.mp4",
                                            "fiie not found.avi",
                                            "传输成功.mp4",
                                            "已上传.mov",
                                            "空 格.mp4",
                                            "f1.mp3"};
    // The totals below are written out as 20, so a name added to the list must change them too.
    ASSERT_EQ(names.size(), 20u);
    for (size_t i = 0; i < names.size(); ++i)
        make_media(folder_ / platform::path_from_utf8(names[i]), static_cast<int>(i));
    // Two entries that must not be counted: a file with another extension and a folder whose name
    // ends like a video. Taking in either would make the total 21.
    std::ofstream(folder_ / "notes.txt") << "not media";
    fs::create_directories(folder_ / "x.mp4");

    const UploaderRun first = run_uploader(standin_, options());
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(first.contains("传输状态：20/20")) << first.output;
    EXPECT_EQ(first.count(",传输成功\n"), 20);

    const auto confirmed = confirmations(standin_);
    std::set<std::string> files;
    for (const auto& c : confirmed)
        files.insert(c.fields.at("origin_filename"));
    // The count rules out a second confirmation of a file, and the comparison of the sets rules
    // out a missing or altered name.
    EXPECT_EQ(confirmed.size(), 20u) << "one confirmation per file";
    EXPECT_EQ(files, std::set<std::string>(names.begin(), names.end()));
    for (const auto& c : confirmed) {
        // Without --auto-rotate the file is sent as it is, so the hash of the scanned file and
        // that of the stored one agree.
        EXPECT_EQ(c.fields.at("raw_md5"), c.fields.at("md5"));
        const bool audio = c.fields.at("origin_filename").ends_with(".mp3");
        // A video whose orientation was not examined reports -1, while audio reports 0. With
        // --auto-rotate a video reports a real angle instead.
        EXPECT_EQ(c.fields.at("orientation"), audio ? "0" : "-1");
        if (!audio) {
            EXPECT_EQ(c.fields.at("video_width"), "160") << c.fields.at("origin_filename");
        }
    }
    expect_stored_byte_identical(confirmed);

    const UploaderRun again = run_uploader(standin_, options());
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(again.contains("传输状态：20/20"));
    EXPECT_EQ(again.count(",已上传\n"), 20);
    EXPECT_FALSE(again.contains("开始传输"));
    EXPECT_EQ(confirmations(standin_).size(), 20u);
}

TEST_F(HeadlessRun, OneWorkerOfEachKindCompletes) {
    for (int i = 0; i < 3; ++i)
        make_media(folder_ / ("v" + std::to_string(i) + ".mp4"), 40 + i);
    // The start lines are counted exactly, so a worker that died and was replaced would fail the
    // test even if all three files arrived.
    const UploaderRun run = run_uploader(standin_, options({"--create", "1", "--up-loader", "1"}));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：3/3"));
    EXPECT_EQ(run.count("调整视频进程启动"), 1);
    EXPECT_EQ(run.count("上传文件进程启动"), 1);
}

TEST_F(HeadlessRun, EmptyFolderEndsAtOnce) {
    std::ofstream(folder_ / "readme.txt") << "x";
    UploaderOptions o = options();
    // Bounds the wait, so that a run waiting for a file that does not exist fails within half a
    // minute.
    o.timeout = std::chrono::seconds(30);
    const UploaderRun run = run_uploader(standin_, o);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：0/0"));
    EXPECT_FALSE(run.contains("fiie not found")) << "a signal, never a log line";
}

TEST_F(HeadlessRun, CheckFailingThreeTimesThenPassingStillCompletes) {
    make_media(folder_ / "retry.mp4", 60);
    fault("checkmd5", "notjson");
    int failures = 0;
    // With a single preparing worker the failed checks come one after another, which makes the
    // exact count of three below possible.
    UploaderOptions o = options({"--create", "1"});
    o.on_line = [&](const std::string& line) {
        // The fault is lifted inside the callback, without a thread or a delay, so that it is gone
        // before the worker tries again; a fourth failure would break the count.
        if (line.ends_with(",调用md5校验错误") && ++failures == 3) fault("checkmd5", "none");
    };
    const UploaderRun run = run_uploader(standin_, o);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.count(",调用md5校验错误"), 3);
    EXPECT_TRUE(run.contains("传输状态：1/1"));
}

TEST_F(HeadlessRun, KilledWorkersAreNoticedAndTheirFilesFinished) {
    for (int i = 0; i < 6; ++i)
        make_media(folder_ / ("k" + std::to_string(i) + ".mp4"), 80 + i);
    // Slow answers keep workers holding records long enough to be killed.
    fault("checkmd5", "slow:700");
    fault("callback", "slow:1500");
    // Keeps the check of a pid, its recording and the kill together, whichever thread delivers the
    // line.
    std::mutex mu;
    // A value of -1 means that no worker of that kind has been killed yet, which limits the test
    // to one victim of each kind.
    long killed_prep = -1, killed_upload = -1;
    UploaderOptions o = options({"--create", "2", "--up-loader", "2"});
    o.on_line = [&](const std::string& line) {
        std::lock_guard lock(mu);
        const long pid = message_pid(line);
        // The line is written as the check begins, and the slowed answer keeps the worker there
        // with its file unfinished. A pid that is not positive is skipped, because POSIX takes
        // zero or less as a group of processes.
        if (killed_prep < 0 && line.ends_with(",md5校验") && pid > 0) {
            killed_prep = pid;
            platform::terminate_process(pid, true);
        } else if (killed_upload < 0 && line.ends_with(",开始传输") && pid > 0) {
            killed_upload = pid;
            platform::terminate_process(pid, true);
        }
    };
    const UploaderRun run = run_uploader(standin_, o);
    // Checked before the run's result: if no worker was killed, a successful run would prove
    // nothing here.
    ASSERT_GT(killed_prep, 0);
    ASSERT_GT(killed_upload, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：6/6")) << run.output;
    // The report of the abnormal exit must carry the pid that was killed, so another worker's exit
    // cannot stand in for it.
    EXPECT_TRUE(
        run.contains("进程id: " + std::to_string(killed_prep) + ",mixOperation进程异常退出"));
    EXPECT_TRUE(
        run.contains("进程id: " + std::to_string(killed_upload) + ",uploadFiles进程异常退出"));
    std::set<std::string> confirmed;
    for (const auto& c : confirmations(standin_))
        confirmed.insert(c.fields.at("origin_filename"));
    EXPECT_EQ(confirmed.size(), 6u) << "every file confirmed, the two held by killed workers too";
}

TEST_F(HeadlessRun, AutoRotateUploadsUprightCopiesAndRemovesThem) {
    // The fixture face on a 400 x 240 canvas, turned clockwise: the detector
    // must find the turn that makes it upright again.
    const std::map<int, std::string> orientation_for_turn = {
        {0, "0"}, {90, "270"}, {180, "180"}, {270, "90"}};
    // The keys are clockwise turns, so a counterclockwise transpose stands for 270. The
    // orientation expected above is what is left to a full circle: a picture turned by 90 needs
    // 270 more, and one turned by 0 needs none.
    const std::map<int, std::string> turn_filter = {
        {0, "null"}, {90, "transpose=clock"}, {180, "hflip,vflip"}, {270, "transpose=cclock"}};
    for (const auto& [turn, filter] : turn_filter) {
        // The still picture becomes one second at 5 frames a second. The face is scaled to 240 x
        // 240 and padded by 80 on the left, (400 - 240) / 2, which centres it. The turn comes
        // after the padding, so at 90 and 270 the clip is 240 x 400. The turn also goes into the
        // file name, where it is read back below.
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -loop 1 -framerate 5 -t 1 -i '" +
            std::string(QUEVRA_TEST_FIXTURES) +
            "/astronaut.jpg' -vf 'scale=240:240,pad=400:240:80:0:gray," + filter +
            "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
            linux_path(folder_ / ("face_cw" + std::to_string(turn) + ".mp4")) + "'";
        ASSERT_EQ(run_linux_shell(cmd), 0) << cmd;
    }
    make_media(folder_ / "sound.mp3", 3);

    const UploaderRun run = run_uploader(standin_, options({"--auto-rotate", "--create", "2"}));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.contains("传输状态：5/5")) << run.output;
    // Four and not five, since the sound file goes through without a correction.
    EXPECT_EQ(run.count(" 完成\n"), 4) << "one finished correction per video";

    const auto confirmed = confirmations(standin_);
    ASSERT_EQ(confirmed.size(), 5u);
    const backend::BackendConfig cfg{"127.0.0.1", standin_.port(), standin_.secrets().auth_login,
                                     standin_.secrets().sms_sign_prefix, standin_.secrets().sts_iv};
    auto creds = backend::getAliSTS(cfg, {UserId{"10001", true}, "13800138000", 101});
    ASSERT_TRUE(creds);
    storage::OssClient client(
        {creds->accessKeyId, creds->accessKeySecret, creds->securityToken},
        *storage::parse_endpoint("http://127.0.0.1:" + std::to_string(standin_.port())),
        "quevra-demo");
    // The videos are stored as re-encoded copies, so they cannot be compared with the files in the
    // folder. Each object is fetched instead and checked against the hash and size that its
    // confirmation gave.
    for (const auto& c : confirmed) {
        const std::string& name = c.fields.at("origin_filename");
        SCOPED_TRACE(name);
        EXPECT_EQ(c.fields.at("raw_md5"),
                  md5_file(folder_ / platform::path_from_utf8(name)).value())
            << "the hash of the scanned file";
        auto object = client.getObject(c.fields.at("key"));
        ASSERT_TRUE(object);
        EXPECT_EQ(c.fields.at("md5"), md5_string(object.value())) << "the hash of what was stored";
        EXPECT_EQ(c.fields.at("file_size"), std::to_string(object.value().size()));
        if (name == "sound.mp3") {
            EXPECT_EQ(c.fields.at("orientation"), "0");
            EXPECT_EQ(c.fields.at("md5"), c.fields.at("raw_md5"));
            continue;
        }
        // For face_cw90.mp4 the rest of the name is "90.mp4", and stoi stops at the dot and yields
        // 90.
        const int turn = std::stoi(name.substr(std::string("face_cw").size()));
        EXPECT_EQ(c.fields.at("orientation"), orientation_for_turn.at(turn));
        // This holds for the turn of 0 as well: the picture is already upright, yet a copy is what
        // gets uploaded.
        EXPECT_NE(c.fields.at("md5"), c.fields.at("raw_md5")) << "a re-encoded copy was uploaded";
        // The clips turned by 90 or 270 were 240 wide before, so for them this width shows that
        // the picture itself was turned and not just the reported angle.
        EXPECT_EQ(c.fields.at("video_width"), "400") << "upright again";
        EXPECT_EQ(c.fields.at("video_height"), "240");
    }
    const fs::path work = uploader_working_folder(standin_);
    // Looks at the top level of the working folder only; the iterator does not descend into
    // subfolders.
    for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_FALSE(entry.path().extension() == ".mp4" || entry.path().extension() == ".jpg")
            << "left behind: " << entry.path();
    }
}

} // namespace
} // namespace quevra::test
