/*
 * Runs createFileList over real temporary folders and compares what it leaves behind with what the
 * folder held. A test puts files on disk, sets run_.pathList, calls the scanner, and then reads
 * the store: records from file_queue, log lines from messageQueue, worker tokens from their two
 * queues. Taking items empties a queue, so each one is drained once and the copy kept.
 * FakeLauncher starts no process; it notes the token counts at each launch, which makes the order
 * of tokens and workers visible.
 */
#include "pipeline/createFileList.h"

#include "fakes.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quevra::pipeline {
namespace {

namespace fs = std::filesystem;
using quevra::test::drain_messages;
using quevra::test::FakeLauncher;
using quevra::test::RecordingContext;

class Scanner : public quevra::test::FolderRun {
  protected:
    // Creates a one-byte file. The name may lead into a subfolder, but that folder must exist
    // already: otherwise the stream fails to open and nothing reports it.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
};

TEST_F(Scanner, MediaExtensionTable) {
    // The last suffix decides, in lower case, so x.mp4.part is refused. A bare .mp4 counts as an
    // extension here, although std::filesystem::path::extension returns an empty one for such a
    // name.
    const struct {
        const char* name;
        std::optional<std::string> ext;
    } rows[] = {{"A.MOV", "mov"},         {"b.mp4", "mp4"},
                {"x.MTS", "mts"},         {"c.Avi", "avi"},
                {"d.Mp3", "mp3"},         {"c.txt", std::nullopt},
                {"x.mpeg", std::nullopt}, {"x.mp4.part", std::nullopt},
                {".mp4", "mp4"},          {"mp4", std::nullopt}};
    for (const auto& r : rows)
        EXPECT_EQ(media_extension(r.name), r.ext) << r.name;
}

TEST_F(Scanner, RecordsOnlyMediaFilesAndStartsWorkersAfterTheirTokens) {
    for (const char* f : {"A.MOV", "b.mp4", "c.txt", "d.Mp3", "x.mpeg", "x.mp4.part", "y.MTS",
                          "clip_MPY_WVF_SN.mp4"})
        touch(f);
    // A directory with a media name must be neither recorded nor entered, so inner.mp4 stays out
    // too. Without it, the three unsuitable suffixes and the clip named with MPY_WVF_SN, four
    // records remain: A.MOV, b.mp4, d.Mp3 and y.MTS.
    fs::create_directories(dir_ / "folder.mp4");
    touch("folder.mp4/inner.mp4");
    run_.pathList = {{platform::utf8_of(dir_), 7, "正片"}};

    RecordingContext rc;
    FakeLauncher launcher(rc.store);
    createFileList(rc.ctx, run_, launcher);

    std::map<std::string, fileStructure> records;
    while (auto item = rc.store.take(QueueId::file_queue)) {
        auto r = file_structure_from_json(*item->value);
        ASSERT_TRUE(r);
        records[*r->origin_filename] = *r;
    }
    ASSERT_EQ(records.size(), 4u);
    const fileStructure& mp3 = records.at("d.Mp3");
    EXPECT_EQ(mp3.extension, "mp3");
    EXPECT_EQ(mp3.media_type, 0) << "the folder's media type, whatever the extension";
    EXPECT_EQ(mp3.fileName, platform::utf8_of(dir_ / "d.Mp3"));
    EXPECT_EQ(mp3.point, 7);
    EXPECT_EQ(mp3.uid, run_.uid);
    EXPECT_EQ(mp3.times, 0);
    EXPECT_EQ(mp3.video_width, 0);
    EXPECT_EQ(mp3.duration, 0.0);
    EXPECT_FALSE(mp3.raw_md5);
    EXPECT_EQ(records.at("A.MOV").extension, "mov");
    EXPECT_EQ(records.at("y.MTS").extension, "mts");

    const auto msgs = drain_messages(rc.store);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "进程id: 77,扫描文件列表进程启动");
    EXPECT_EQ(msgs[1], "file length4");
    EXPECT_EQ(msgs[2], "进程id: 77,扫描文件列表进程结束, 释放");

    // FolderRun sets create to 3 and up_loader to 2, hence five launches, preparation workers
    // first.
    ASSERT_EQ(launcher.launches.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(launcher.launches[i].role, "mixOperation");
        EXPECT_EQ(launcher.launches[i].pre_tokens, static_cast<size_t>(i + 1))
            << "token before its worker";
    }
    for (int i = 3; i < 5; ++i) {
        EXPECT_EQ(launcher.launches[i].role, "uploadFiles");
        EXPECT_EQ(launcher.launches[i].pre_tokens, 3u)
            << "every preparation token before any upload worker";
        // Launches 3 and 4 see 1 and 2 upload tokens, so these tokens too are queued one by one,
        // each ahead of its worker.
        EXPECT_EQ(launcher.launches[i].upload_tokens, static_cast<size_t>(i - 2));
    }
    EXPECT_EQ(rc.sleeps, std::vector<long>{2000});
}

TEST_F(Scanner, AnEntryWithItsOwnFilesTakesExactlyThoseWithoutListingTheFolder) {
    for (const char* f : {"a.mp4", "b.mp4", "c.mp4"})
        touch(f);
    const std::string a = (dir_ / "a.mp4").string();
    const std::string gone = (dir_ / "gone.mov").string();
    const pathStructure entry{platform::utf8_of(dir_), 7, "正片"};
    run_.pathList = {entry};
    // Neither gone.mov nor notes.txt exists on disk, so the choice rests on the listed names
    // alone. b.mp4 and c.mp4 do exist and must stay out because the list omits them.
    run_.files = {gone, a, (dir_ / "notes.txt").string()};
    // The list reaches the scanner through its parameters.
    auto passed = run_params_from_json(to_json(run_));
    ASSERT_TRUE(passed) << passed.error();
    ASSERT_EQ(passed->files, run_.files);

    RecordingContext rc;
    FakeLauncher launcher(rc.store);
    createFileList(rc.ctx, *passed, launcher);
    std::vector<std::string> taken;
    while (auto item = rc.store.take(QueueId::file_queue))
        taken.push_back(*file_structure_from_json(*item->value)->fileName);
    EXPECT_EQ(taken, (std::vector<std::string>{gone, a}))
        << "the listed media files, in their order; one that is gone is a preparation worker's to "
           "report";
    EXPECT_EQ(drain_messages(rc.store)[1], "file length2");

    const auto listing = list_run_files(entry.file_path, run_.files);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->mediaPaths(), (std::vector<std::string>{gone, a}));
    EXPECT_EQ(listing->notMedia, std::vector<std::string>{"notes.txt"});
}

TEST_F(Scanner, NothingToDoEndsTheRunWithoutWorkers) {
    touch("notes.txt");
    fs::create_directories(dir_ / "MPY_wvf_sn");
    std::ofstream(dir_ / "MPY_wvf_sn" / "a.mp4") << "x";
    // The first folder has no media file of its own, just a subfolder that is not searched. The
    // second holds a.mp4, but the folder's name keeps it out, here in mixed letter case.
    const std::string cases[] = {platform::utf8_of(dir_), platform::utf8_of(dir_ / "MPY_wvf_sn")};
    for (const auto& folder : cases) {
        run_.pathList = {{folder, 1, "花絮"}};
        RecordingContext rc;
        FakeLauncher launcher(rc.store);
        createFileList(rc.ctx, run_, launcher);
        const auto msgs = drain_messages(rc.store);
        // Just the start line and the not-found line: the closing line of a normal scan is absent
        // on this path.
        ASSERT_EQ(msgs.size(), 2u) << folder;
        EXPECT_EQ(msgs[1], "fiie not found");
        EXPECT_TRUE(launcher.launches.empty());
    }
}

TEST_F(Scanner, UnlistableFolderIsReportedAndEndsTheRun) {
    run_.pathList = {{(dir_ / "gone").string(), 1, "正片"}};
    RecordingContext rc;
    FakeLauncher launcher(rc.store);
    ::testing::internal::CaptureStdout();
    createFileList(rc.ctx, run_, launcher);
    ::testing::internal::GetCapturedStdout();
    const auto msgs = drain_messages(rc.store);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_NE(msgs[1].find((dir_ / "gone").string()), std::string::npos)
        << "the log names the folder";
    EXPECT_EQ(msgs[2], "fiie not found");
    EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(Scanner, AWorkerThatCannotStartLeavesNoToken) {
    touch("a.mp4");
    run_.pathList = {{platform::utf8_of(dir_), 1, "正片"}};
    RecordingContext rc;
    FakeLauncher launcher(rc.store);
    launcher.fail = true;
    createFileList(rc.ctx, run_, launcher);
    // Tokens are queued ahead of the launch, so a failed launch must take its token back, or the
    // queue would count a worker that does not exist.
    EXPECT_EQ(rc.store.size(QueueId::preQueue), 0u);
    EXPECT_EQ(rc.store.size(QueueId::upLoadThreadQueue), 0u);
}

} // namespace
} // namespace quevra::pipeline
