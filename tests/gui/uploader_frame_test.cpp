// The main window with real widgets against the stand-in: selections, worker
// counts, the start checks, a whole run, and closing during a run.
#include "gui_fixture.h"

#include "backend/activityList.h"
#include "core/queueService.h"
#include "core/rememberedChoices.h"
#include "core/runRequest.h"
#include "core/workerMessages.h"
#include "gui/confirmDialog.h"
#include "gui/interfaceLanguage.h"
#include "gui/loginDialog.h"
#include "gui/runReportDialog.h"
#include "gui/uploaderFrame.h"
#include "monitors/statusMonitors.h"
#include "platform/process.h"
#include "support/linux_command.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/stattext.h>

#include <wx/app.h>
#include <wx/statusbr.h>
#include <wx/translation.h>
#include <wx/weakref.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

namespace quevra::test {
namespace {

namespace fs = std::filesystem;
// open() hands this number to the window, and the test of the remembered choices expects it back
// from the state file as the value of tel.
constexpr const char* kTel = "13800138000";

// Gives each test its own backend and queue server but no window: the test prepares its folders
// and faults first and then calls open(). The window gets the recorded activity answer, the queues
// and the recording dialogs from here, and the helpers below press its controls and read its
// texts. frame and loginWin are plain pointers to windows that wxWidgets deletes, so a test that
// destroys them must set them to null or open a new window before TearDown looks at them.
class UploaderFrameTest : public GuiTest {
  protected:
    // The steps build on each other: the activity list can be asked for once the backend runs. A
    // fatal failure here keeps the test body from running, but TearDown still runs, which is why
    // it checks each pointer before using it.
    void SetUp() override {
        GuiTest::SetUp();
        // The faults are read at this moment. A derived fixture has to fill them before it calls
        // this SetUp; a test body is too late for that and uses setFault() instead.
        startStandin(faults);
        auto server = QueueServer::start();
        ASSERT_TRUE(server) << server.error();
        queues = std::move(*server);
        // The same user as the one open() logs in, so the list belongs to the user of the window.
        const Answer answer = backend::requestActivityList(config(), UserId{"10001", true});
        ASSERT_TRUE(answer);
        // Kept as the raw text of the answer. The window does the parsing itself, which lets a
        // test pass a broken answer to open() in its place.
        activityAnswer = *answer;
    }
    // The windows go before the queue server, because the window was given a plain pointer to it.
    // Destroy() on a top-level window only schedules the deletion, so the pending events have to
    // run before the server is stopped and the base fixture is taken down.
    void TearDown() override {
        if (frame) frame->Destroy();
        if (loginWin) loginWin->Destroy();
        pumpPending();
        if (queues) queues->stop();
        GuiTest::TearDown();
    }

    // Builds the window on a given activity answer, with each outside service replaced or moved
    // below the test's own folder. Both pointers are overwritten, so a window opened earlier must
    // have been destroyed before the next call, or nothing would destroy it.
    gui::UploaderFrame* open(const std::string& answer) {
        gui::FrameServices s;
        // The fixture keeps the ownership of the server; the window gets a plain pointer and must
        // be gone before the server is.
        s.queues = queues.get();
        s.backend = config();
        s.settingsFile = settingsFile();
        // The path comes from the build. A started run launches its worker processes from this
        // program, so the runs in these tests use real processes.
        s.workerExecutable = QUEVRA_UPLOADER_EXE;
        // Questions, messages, reports and notices land in this recorder. Without it the first
        // modal dialog would wait for a user and block the test.
        s.dialogs = &dialogs;
        // The window creates a folder on the desktop when it opens, so the desktop is placed below
        // the test's root to leave the real one alone.
        s.desktop = root() / "home" / "Desktop";
        // Records the folder in place of opening a file manager. The lambda holds a pointer to the
        // fixture, so the window may not outlive it.
        s.openFolder = [this](const std::string& folder) { openedFolders.push_back(folder); };
        // A plain dialog takes the place of the login window. Leaving the program has to destroy
        // it together with the main window, which ExitAsksAndNoKeepsTheWindow waits for.
        loginWin = new wxDialog(nullptr, wxID_ANY, "login");
        frame = new gui::UploaderFrame(nullptr, s, wxString::FromUTF8("Quevra视频上传工具0.0.2"),
                                       gui::LoginUser{UserId{"10001", true}, "张三"}, answer, kTel,
                                       loginWin);
        return frame;
    }
    gui::UploaderFrame* open() { return open(activityAnswer); }

    // The fields are numbered from the left: 0 holds the transfers, 1 the state of the file, 2 the
    // throughput and 3 the CPU load.
    std::string status(int field) const {
        return utf8(frame->GetStatusBar()->GetStatusText(field));
    }
    // Lines wait in a buffer until flushLog() puts them in the text control, so the text is read
    // after a flush. The flush also carries the workers' messages on to the list of files, which
    // means that calling this in a wait moves the rows too.
    std::string log() {
        frame->flushLog();
        return utf8(frame->txtLog->GetText());
    }
    // Opens the window in `language`, runs `check`, and closes it again.
    void inLanguage(gui::InterfaceLanguage language, const std::function<void()>& check) {
        // Installed before the window is built, since the labels are translated while the controls
        // are made. The object is kept until the window is gone.
        auto locale = gui::set_up_language(language, QUEVRA_LOCALE_DIR);
        open();
        pumpPending();
        check();
        frame->Destroy();
        loginWin->Destroy();
        // Cleared because the windows are on their way out: TearDown would otherwise call
        // Destroy() on them a second time.
        frame = nullptr;
        loginWin = nullptr;
        pumpPending();
        locale.reset();
        // Deletes the global translations, so that the next language or the next test starts
        // without the catalogs loaded here.
        wxTranslations::Set(nullptr);
    }
    // The status fields that cannot show the widest text the run puts there.
    std::vector<std::string> cutStatusTexts() const {
        wxStatusBar* bar = frame->GetStatusBar();
        // One text for each field, in the order of the fields, since the loop uses the field
        // number as the index. The prefixes go through the translation because their width depends
        // on the language.
        const wxString widest[] = {
            gui::T("传输状态：") + "9999/9999", gui::T("文件状态：") + "C0024.MP4 (45%)",
            wxString::FromUTF8(monitors::widest_throughput_text()), gui::T("CPU：") + "100.0%"};
        std::vector<std::string> cut;
        for (int field = 0; field < 4; ++field) {
            wxRect rect;
            if (!bar->GetFieldRect(field, rect)) cut.push_back("no field " + std::to_string(field));
            // GTK keeps some room around the label; the last field holds the size grip.
            const int room = rect.width - 10 - (field == 3 ? 16 : 0);
            // The text has to fit into what is left of the field. A field 200 pixels wide leaves
            // 190 for its text, and as the last one only 174, because the size grip takes 16 more.
            if (room < bar->GetTextExtent(widest[field]).x) cut.push_back(utf8(widest[field]));
        }
        return cut;
    }
    // Labels, buttons and check boxes below `top` narrower or lower than
    // their text needs.
    static std::vector<std::string> cutTexts(wxWindow* top) {
        std::vector<std::string> cut;
        // Walks the whole tree of windows below top. It is a std::function rather than a plain
        // lambda because it has to call itself for the children.
        std::function<void(wxWindow*)> visit = [&](wxWindow* w) {
            const bool texty = dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxButton*>(w) ||
                               dynamic_cast<wxCheckBox*>(w);
            auto* choice = dynamic_cast<wxChoice*>(w);
            // A choice has no label of its own to show; what the user sees is the selected entry,
            // so that entry is reported for it.
            const wxString label = choice ? choice->GetStringSelection() : w->GetLabel();
            // Hidden controls and empty labels are not measured, but the walk still goes on to
            // their children.
            if ((texty || choice) && w->IsShown() && !label.empty()) {
                // The best size is what the control itself asks for with its present text and
                // font. The height counts as well, though the entry names only widths: an entry
                // such as 80<75 means that the control is wide enough but too low.
                const wxSize has = w->GetSize(), needs = w->GetBestSize();
                if (has.x < needs.x || has.y < needs.y)
                    cut.push_back(utf8(label) + " " + std::to_string(has.x) + "<" +
                                  std::to_string(needs.x));
            }
            for (wxWindow* child : w->GetChildren())
                visit(child);
        };
        visit(top);
        return cut;
    }
    // Columns of the list of files narrower than their header or than a
    // state, a percentage or a speed they show.
    std::vector<std::string> cutColumns() const {
        gui::FileListView* list = frame->fileListView;
        // The longest cell texts by column number: 1 is the state, 2 the percentage, 3 the speed.
        // File name and reason, columns 0 and 4, stay empty here because their length has no
        // bound, so only their headers are measured. The list may not have more columns than this
        // has entries, or the lookup below would run past the end.
        std::vector<std::vector<wxString>> cells(5);
        // Takes Failed as the highest stage. A stage added behind it would not be measured until
        // this bound is moved.
        for (int s = 0; s <= static_cast<int>(FileStage::Failed); ++s)
            cells[1].push_back(gui::T(FileList::stageText(static_cast<FileStage>(s))));
        cells[2] = {"100%"};
        cells[3] = {"999.99 MB/s"};
        std::vector<std::string> cut;
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem col;
            // GetColumn() fills in just the parts named by the mask, so without the text flag the
            // header would come back empty.
            col.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
            list->GetColumn(c, col);
            // A header needs 20 pixels beside its text and a cell needs 8. With a text 60 pixels
            // wide, the column has to be at least 80 for a header and 68 for a cell.
            const int width = list->GetColumnWidth(c);
            // A header shows its sort arrow's room beside the text.
            if (width < list->GetTextExtent(col.GetText()).x + 20)
                cut.push_back(utf8(col.GetText()));
            for (const wxString& text : cells[static_cast<std::size_t>(c)])
                if (width < list->GetTextExtent(text).x + 8) cut.push_back(utf8(text));
        }
        return cut;
    }
    // The controls a run locks from its start to its end. The folder field is left out since it
    // stays enabled and merely turns read-only, and the live controls are left out since they
    // follow rules of their own, such as a Stop button that works only during a run.
    std::vector<wxWindow*> lockedDuringRun() const {
        return {frame->btnSetup,          frame->editBackgroundThreads,
                frame->editTransThreads,  frame->btnBeginUpload,
                frame->btnBrowse,         frame->dpdAddress,
                frame->dpdVideoType,      frame->dpdActivityName,
                frame->checkBoxAutoRotate};
    }
    // Activity 101, its second point, the folder.
    void chooseEverything(const fs::path& folder) {
        // The activity comes first: choosing another one loads its points and empties both the
        // point and the folder, so the later choices would be lost in any other order.
        pick(frame->dpdActivityName, 0);
        pick(frame->dpdAddress, 1);
        // The answer the recorder gives when the window opens its folder chooser; the click below
        // then takes it.
        dialogs.folder = folder;
        click(frame->btnBrowse);
    }
    // Fills one folder with n clips of one second, named clip0.mp4 upwards, and returns the
    // folder. The path has Chinese characters in it, so runs on these clips also cover such paths.
    fs::path clips(int n) {
        const fs::path dir = root() / platform::path_from_utf8("素材");
        fs::create_directories(dir);
        for (int i = 0; i < n; ++i) {
            const fs::path f = dir / ("clip" + std::to_string(i) + ".mp4");
#ifdef _WIN32
            // Made by the build with the same command (tests/gui/CMakeLists.txt).
            fs::copy_file(fs::path(QUEVRA_GUI_CLIPS) / f.filename(), f);
            continue;
#endif
            // The picture is the same in each clip but the tone is not: 300 Hz for clip0, 400 Hz
            // for clip1, 500 Hz for clip2. The files therefore differ in content and in MD5, and
            // none can pass for a copy of another.
            const std::string cmd =
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                "testsrc=size=320x240:rate=25:duration=1 "
                "-f lavfi -i sine=frequency=" +
                std::to_string(300 + 100 * i) +
                ":duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + f.string() + "'";
            // EXPECT and not ASSERT, because a fatal check returns without a value and so cannot
            // be used in a function that returns a path.
            EXPECT_EQ(run_linux_shell(cmd), 0) << cmd;
        }
        return dir;
    }

    // Read by SetUp when the backend starts. Empty here; the derived fixtures below fill it first.
    std::vector<std::string> faults;
    std::vector<std::string> openedFolders; // by a row's menu
    std::unique_ptr<QueueServer> queues;
    // The backend's answer to the activity list as text, reused by each call of open() without
    // arguments.
    std::string activityAnswer;
    // Deleted by wxWidgets, not by the fixture. Null while no window is open.
    gui::UploaderFrame* frame = nullptr;
    wxDialog* loginWin = nullptr;
};

TEST_F(UploaderFrameTest, OpensWithTheActivitiesAndThePrompt) {
    open();
    EXPECT_EQ(frame->GetSize(), wxSize(760, 667));
    EXPECT_EQ(utf8(frame->GetTitle()), "Quevra视频上传工具0.0.2");
    // Fatal, because the next lines read entries 0 and 1.
    ASSERT_EQ(frame->dpdActivityName->GetCount(), 2u);
    EXPECT_EQ(utf8(frame->dpdActivityName->GetString(0)), "2024 城市马拉松-----||101");
    // An entry is the title, a separator and the id as the backend wrote it. The id keeps its
    // decimals in the list and in the id field, while activity_id() gives the whole number 202 for
    // it.
    EXPECT_EQ(utf8(frame->dpdActivityName->GetString(1)), "湖畔音乐节 · 第二日-----||202.50");
    EXPECT_EQ(utf8(frame->dpdActivityName->GetValue()), "请选择活动!");
    EXPECT_TRUE(frame->editActivityID->GetValue().empty());
    EXPECT_FALSE(frame->editActivityID->IsEnabled());
    // -1 stands for no activity chosen; the start check relies on a choice having been made.
    EXPECT_EQ(frame->activity_id(), -1);
    EXPECT_EQ(utf8(frame->editTransThreads->GetValue()), "2");
    // Before anything is stored the window offers two upload workers and as many preparation
    // workers as the machine has processors.
    EXPECT_EQ(utf8(frame->editBackgroundThreads->GetValue()), std::to_string(frame->cpuCount()));
    EXPECT_EQ(frame->dpdVideoType->GetCount(), 5u);
    EXPECT_TRUE(frame->dpdVideoType->GetValue().empty());
    EXPECT_EQ(status(0), "传输状态：");
    EXPECT_EQ(status(1), "文件状态：");
    // Only the beginning is compared, since the throughput monitor may already have put a value
    // behind it.
    EXPECT_EQ(status(2).rfind("网速测试：", 0), 0u);
    EXPECT_EQ(status(3), "CPU：");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 4);
    // Opening the window is enough to create this folder; no run is needed.
    EXPECT_TRUE(fs::is_directory(root() / "home" / "Desktop" / "zeb"));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UploaderFrameTest, StatusFieldsHoldTheirWidestTextsAtTheDefaultSize) {
    for (const auto language : {gui::InterfaceLanguage::Chinese, gui::InterfaceLanguage::English}) {
        SCOPED_TRACE(language == gui::InterfaceLanguage::English ? "English" : "Chinese");
        // Compared with an empty list rather than checked for emptiness, so that a failure prints
        // the texts that do not fit.
        inLanguage(language, [&] { EXPECT_EQ(cutStatusTexts(), std::vector<std::string>{}); });
    }
}

TEST_F(UploaderFrameTest, NoLabelButtonOrColumnIsCutInEitherLanguage) {
    for (const auto language : {gui::InterfaceLanguage::Chinese, gui::InterfaceLanguage::English}) {
        SCOPED_TRACE(language == gui::InterfaceLanguage::English ? "English" : "Chinese");
        inLanguage(language, [&] {
            EXPECT_EQ(cutTexts(frame), std::vector<std::string>{});
            EXPECT_EQ(cutColumns(), std::vector<std::string>{});
            // The last argument offers the retry, which adds its button, so the report is measured
            // with its full row of buttons.
            gui::RunReportDialog report(frame, "", true);
            report.Show();
            // The layout takes effect while events are handled. Measured before this, the controls
            // could still have their first sizes.
            pumpPending();
            EXPECT_EQ(cutTexts(&report), std::vector<std::string>{});
            // The questions of the exit and the start, with their captions.
            const std::pair<const char*, const char*> questions[] = {
                {"是否确认退出系统?", "提示"},
                {"正在传输, 退出将中止本次传输。\n是否确认退出系统?", "提示"},
                {"是否确认开始上传?", "提示"},
                {"活动名称: ", "活动确认"},
            };
            for (const auto& [text, caption] : questions) {
                gui::ConfirmDialog question(frame, gui::T(text), gui::T(caption));
                // Show() and not ShowModal(), which would wait for an answer and stop the test
                // here. The dialog lives on the stack and is gone before the next question is
                // built.
                question.Show();
                pumpPending();
                EXPECT_EQ(cutTexts(&question), std::vector<std::string>{}) << text;
                // The caption is drawn by the title bar and is no child of the dialog, so
                // cutTexts() cannot see it and its width is compared separately.
                EXPECT_GE(question.GetSize().x, question.captionWidth())
                    << "the caption is cut: " << utf8(question.GetTitle());
            }
        });
    }
}

TEST_F(UploaderFrameTest, ShrinkingTheWindowKeepsEveryControlVisible) {
    open();
    // The default size must not lie below the minimum, or the window could not open at 760 by 667.
    EXPECT_LE(frame->GetMinSize().x, 760);
    EXPECT_LE(frame->GetMinSize().y, 667);
    // Far below the minimum on purpose. The window has to stop at its minimum size, and the checks
    // after this are made at the size it settled on.
    frame->SetSize(wxSize(200, 150));
    pumpPending();
    EXPECT_GE(frame->GetSize().x, frame->GetMinSize().x);
    // GetRect() is relative to the parent, so this rectangle starts at 0,0 of the panel. The
    // comparison holds for controls that are direct children of this same panel.
    const wxRect panel(wxPoint(0, 0), frame->btnBeginUpload->GetParent()->GetClientSize());
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             frame->btnSetup, frame->editBackgroundThreads, frame->editTransThreads,
             frame->dpdActivityName, frame->editActivityID, frame->dpdAddress, frame->dpdVideoType,
             frame->labelRequire, frame->editFilePath, frame->btnBrowse, frame->btnBeginUpload,
             frame->checkBoxAutoRotate, frame->notebook}) {
        // The name is printed beside the label because text fields and lists have no label that
        // would tell them apart.
        SCOPED_TRACE(utf8(w->GetLabel()) + " " + utf8(w->GetName()));
        EXPECT_TRUE(panel.Contains(w->GetRect()))
            << "cut off at " << w->GetRect().x << "," << w->GetRect().y;
        EXPECT_GT(w->GetSize().x, 0);
    }
    // Fitting into the window is not enough for the log: it must keep room for at least three
    // lines of text.
    EXPECT_GE(frame->txtLog->GetSize().y, 3 * frame->txtLog->TextHeight(0));
}

TEST_F(UploaderFrameTest, UnderscoresInFileNamesShowInTheLog) {
    open();
    // The font of Chinese desktops, whose underscore lies below its descent.
    frame->txtLog->StyleSetFont(wxSTC_STYLE_DEFAULT,
                                wxFont(wxFontInfo(10).FaceName("Noto Sans CJK SC")));
    // Copies the default style to the other styles of the control. Without it the text would keep
    // the font it had before.
    frame->txtLog->StyleClearAll();
    // The same line with underscores and with blanks in their place: if the
    // line's height clips the underscores, both lines look the same.
    frame->appendLog("赛道_______024.mp4\n赛道       024.mp4\n");
    frame->flushLog();
    // The capture needs the lines in the control, so the buffer is flushed before it.
    const wxImage shot = capture(frame->txtLog);
    ASSERT_TRUE(shot.IsOk());
    const int h = frame->txtLog->TextHeight(0);
    // Cuts out the first line, rows 0 to h of the picture; the second line is the strip of the
    // same height directly below.
    const wxImage with = shot.GetSubImage(wxRect(0, 0, shot.GetWidth(), h));
    const wxImage without = shot.GetSubImage(wxRect(0, h, shot.GetWidth(), h));
    // An image holds three bytes for each pixel without gaps between the rows, so a strip 500
    // pixels wide and 20 high is compared over 30000 bytes. Equal bytes mean that the underscores
    // left no trace.
    EXPECT_NE(std::memcmp(with.GetData(), without.GetData(), with.GetWidth() * h * 3), 0)
        << "the underscores are not drawn";
}

TEST_F(UploaderFrameTest, UnusableActivityAnswersOpenAnEmptyWindowAfterTheMessage) {
    // An empty list, a page that is no JSON, an answer without a result, and a list whose second
    // entry lacks its title. The last one shows that a single unusable entry rejects the whole
    // list, although the first entry is complete.
    const char* answers[] = {
        "{\"status\":0,\"result\":[]}", "<html>busy</html>", "{\"status\":0}",
        "{\"result\":[{\"activity_title\":\"a\",\"activity_id\":1},{\"activity_id\":2}]}"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // The recorder keeps messages over the whole test, so it is emptied before each window to
        // count just the message of that one.
        dialogs.messages.clear();
        open(answer);
        EXPECT_EQ(dialogs.messages, std::vector<std::string>{"未发现活动列表!"});
        EXPECT_EQ(frame->dpdActivityName->GetCount(), 0u);
        EXPECT_EQ(utf8(frame->dpdActivityName->GetValue()), "请选择活动!");
        frame->Destroy();
        loginWin->Destroy();
        // The next pass opens a new window and the last one leaves none, so the pointers may not
        // go on naming destroyed windows.
        frame = nullptr;
        loginWin = nullptr;
        pumpPending();
    }
}

TEST_F(UploaderFrameTest, PickingAnActivityLoadsItsPointsAndResetsTheRest) {
    open();
    pick(frame->dpdActivityName, 1);
    EXPECT_EQ(utf8(frame->editActivityID->GetValue()), "202.50");
    // The whole part of 202.50: the id field shows the text, the number drops the decimals.
    EXPECT_EQ(frame->activity_id(), 202);
    ASSERT_EQ(frame->dpdAddress->GetCount(), 2u);
    EXPECT_EQ(utf8(frame->dpdAddress->GetString(0)), "主舞台-----||21");
    EXPECT_TRUE(frame->dpdAddress->GetValue().empty());
    EXPECT_EQ(utf8(frame->dpdVideoType->GetValue()), "正片");

    pick(frame->dpdAddress, 1);
    // Entry 2 is 片尾. It differs from the default 正片, so the checks below can tell a kept choice
    // from a reset one.
    frame->dpdVideoType->SetSelection(2);
    dialogs.folder = root();
    click(frame->btnBrowse);
    EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"选择文件夹"});
    EXPECT_EQ(utf8(frame->editFilePath->GetValue()), text(root()));

    // The entry already shown: nothing changes, no request.
    const auto requests = requestLog().size();
    pick(frame->dpdActivityName, 1);
    EXPECT_EQ(utf8(frame->dpdAddress->GetValue()), "东门入口-----||22");
    EXPECT_EQ(utf8(frame->dpdVideoType->GetValue()), "片尾");
    EXPECT_EQ(requestLog().size(), requests);

    // Another activity: point and folder emptied, media type back to 正片.
    pick(frame->dpdActivityName, 0);
    EXPECT_EQ(frame->activity_id(), 101);
    EXPECT_EQ(frame->dpdAddress->GetCount(), 3u);
    EXPECT_TRUE(frame->dpdAddress->GetValue().empty());
    EXPECT_TRUE(frame->editFilePath->GetValue().empty());
    EXPECT_EQ(utf8(frame->dpdVideoType->GetValue()), "正片");

    // Cancelling the chooser empties the folder.
    dialogs.folder = root();
    click(frame->btnBrowse);
    // Without a folder the recorder answers as a user who cancels the chooser.
    dialogs.folder.reset();
    click(frame->btnBrowse);
    EXPECT_TRUE(frame->editFilePath->GetValue().empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UploaderFrameTest, PointListFailuresLeaveTheActivityChosenWithoutPoints) {
    open();
    for (const char* kind : {"short", "notjson", "empty", "status500", "drop"}) {
        SCOPED_TRACE(kind);
        setFault("point", kind);
        dialogs.messages.clear();
        // Two picks in each round, because only a change of activity sends a request. The round
        // before ended on entry 1, so entry 0 is a change and entry 1 is another; with the fault
        // in place this gives two messages each time.
        pick(frame->dpdActivityName, 0);
        pick(frame->dpdActivityName, 1);
        EXPECT_EQ(dialogs.messages,
                  (std::vector<std::string>{"获取地点信息失败!", "获取地点信息失败!"}));
        EXPECT_EQ(frame->activity_id(), 202);
        EXPECT_EQ(utf8(frame->editActivityID->GetValue()), "202.50");
        EXPECT_EQ(frame->dpdAddress->GetCount(), 0u);
        EXPECT_EQ(utf8(frame->dpdVideoType->GetValue()), "正片");
    }
    // The same activity again does not repeat the request; another one and
    // back does, and with the fault gone the points come.
    setFault("point", "none");
    dialogs.messages.clear();
    // Still the activity chosen last, so its failed request is not repeated and the list of points
    // stays empty although the fault is gone.
    pick(frame->dpdActivityName, 1);
    EXPECT_EQ(frame->dpdAddress->GetCount(), 0u);
    pick(frame->dpdActivityName, 0);
    pick(frame->dpdActivityName, 1);
    EXPECT_EQ(frame->dpdAddress->GetCount(), 2u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UploaderFrameTest, WorkerCountsAreStoredOnlyWhenBothAreWholeNumbersAboveZero) {
    open();
    const int cpu = frame->cpuCount();
    // The rows run in this order in one window, so a refused row must show the values of the last
    // accepted one: after 3 and 4 were stored, 5 with 0 leaves 3, although the 5 alone would be
    // fine. That both are numbers is checked before either is compared with zero, so a with 0 is
    // told it must be a number. Blanks around a number are dropped, and full-width digits count:
    // １２ is stored as 12.
    const struct {
        const char* background;
        const char* trans;
        const char* message;
        int create; // stored values afterwards
        int up_loader;
    } cases[] = {
        {" 3 ", "\t4", "线程数设置成功!", 3, 4}, {"０", "2", "线程数必须大于0!", 3, 4},
        {"5", "0", "线程数必须大于0!", 3, 4},    {"a", "0", "线程数必须是数字!", 3, 4},
        {"-1", "2", "线程数必须是数字!", 3, 4},  {"+1", "2", "线程数必须是数字!", 3, 4},
        {"1.5", "2", "线程数必须是数字!", 3, 4}, {"", "2", "线程数必须是数字!", 3, 4},
        {"2", "   ", "线程数必须是数字!", 3, 4}, {"１２", "３", "线程数设置成功!", 12, 3},
    };
    // Nothing has been stored yet, so the number of processors applies.
    EXPECT_EQ(frame->create(), cpu);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.background) + " / " + c.trans);
        dialogs.messages.clear();
        frame->editBackgroundThreads->SetValue(wxString::FromUTF8(c.background));
        frame->editTransThreads->SetValue(wxString::FromUTF8(c.trans));
        click(frame->btnSetup);
        EXPECT_EQ(dialogs.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(frame->create(), c.create);
        EXPECT_EQ(frame->up_loader(), c.up_loader);
    }
    // Typing without pressing 设置 stores nothing.
    frame->editTransThreads->SetValue("9");
    // The value of the last accepted row, not the 9 now in the field.
    EXPECT_EQ(frame->up_loader(), 3);
}

TEST_F(UploaderFrameTest, StartChecksRunInOrderAndEitherNoChangesNothing) {
    open();
    // Presses start and returns the first message, or an empty text when there was none. The
    // messages are cleared on each press, the confirmations are not, which lets the check further
    // down cover the presses so far.
    const auto press = [&] {
        dialogs.messages.clear();
        click(frame->btnBeginUpload);
        return dialogs.messages.empty() ? std::string() : dialogs.messages.front();
    };
    EXPECT_EQ(press(), "请选择活动");
    pick(frame->dpdActivityName, 0);
    EXPECT_EQ(press(), "地点不能为空!");
    pick(frame->dpdAddress, 0);
    EXPECT_EQ(press(), "请选择上传目录!");
    dialogs.folder = root();
    click(frame->btnBrowse);
    frame->dpdVideoType->SetSelection(wxNOT_FOUND);
#ifndef __WXMSW__ // GTK's read-only combo box keeps its text; MSW's has none of its own
    frame->dpdVideoType->ChangeValue(wxEmptyString);
#endif
    // Makes sure that the type really is empty; otherwise the next press would check something
    // else than a missing type.
    ASSERT_TRUE(frame->dpdVideoType->GetValue().empty());
    EXPECT_EQ(press(), "请选择视频类型!");
    frame->dpdVideoType->SetSelection(0);
    // A folder removed after it was chosen: the run cannot start.
    const fs::path gone = root() / "gone";
    fs::create_directories(gone);
    dialogs.folder = gone;
    click(frame->btnBrowse);
    // The field still names the folder, so the failure has to come from reading it at the start
    // and not from an empty choice.
    fs::remove(gone);
    EXPECT_EQ(press(), "无法读取上传目录: " + text(gone));
    // trans_status() is 0 before the first run, 1 while a run is under way and 2 after its end.
    EXPECT_EQ(frame->controller().trans_status(), 0);
    // Two media files (one named in capitals), a note and a folder.
    const fs::path chosen = root() / "选片";
    // A folder whose name ends like a video. It must not be counted among the media files.
    fs::create_directories(chosen / "sub.mp4");
    for (const char* name : {"a.mp4", "B.MOV", "notes.txt"})
        std::ofstream(chosen / name) << "x";
    dialogs.folder = chosen;
    click(frame->btnBrowse);
    EXPECT_TRUE(dialogs.confirmations.empty()) << "no confirmation before every check passed";

    // The first round says no to the first question, the second says yes and then no to the choice
    // shown. The number of questions asked must equal the number of answers, so a no stops the
    // start at once.
    for (auto answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
        dialogs.confirmations.clear();
        dialogs.answers = answers;
        EXPECT_EQ(press(), "");
        // Fatal, because the entries are read by their index below.
        ASSERT_EQ(dialogs.confirmations.size(), answers.size());
        EXPECT_EQ(dialogs.confirmations[0],
                  (std::pair<std::string, std::string>{"是否确认开始上传?", "提示"}));
        if (answers.size() == 2) {
            // The whole choice, with the number of media files the folder holds.
            EXPECT_EQ(dialogs.confirmations[1],
                      (std::pair<std::string, std::string>{
                          "活动名称: 2024 城市马拉松\n地点: 起点\n视频类型: 正片\n上传目录: " +
                              chosen.string() + "\n媒体文件数: 2",
                          "活动确认"}));
        }
        // A declined start must leave no trace: no run, no process, no locked control and no
        // monitor at work.
        EXPECT_EQ(frame->controller().trans_status(), 0);
        EXPECT_TRUE(frame->launcher().liveGroups().empty()) << "a scanner was started";
        for (wxWindow* w : lockedDuringRun())
            EXPECT_TRUE(w->IsEnabled());
        EXPECT_FALSE(frame->monitorsLooping());
    }
}

TEST_F(UploaderFrameTest, AnotherRunOnTheWorkingFolderRefusesTheStartAndTheWindowHoldsItsOwn) {
    const fs::path folder = clips(1);
    open();
    chooseEverything(folder);
    // The message names the folder that is in use, so the expected text is built from the window's
    // own path.
    const std::string busy = "另一个传输正在使用工作目录 " + text(frame->tmpPath()) +
                             ", 同一时间只能运行一个传输, 请等它结束后再开始";
    {
        // Another run (a headless one, a second window) holds the folder.
        auto other = lock_working_folder(frame->tmpPath());
        ASSERT_TRUE(other);
        // The refused start asks nothing, so these two answers are left over and serve the second
        // click below. The test sets no new ones for it.
        dialogs.answers = {true, true};
        click(frame->btnBeginUpload);
        ASSERT_EQ(dialogs.messages, std::vector<std::string>{busy});
        EXPECT_TRUE(dialogs.confirmations.empty()) << "refused before anything is asked";
        EXPECT_EQ(frame->controller().trans_status(), 0);
        EXPECT_TRUE(frame->launcher().liveGroups().empty()) << "a scanner was started";
    }
    dialogs.messages.clear();
    click(frame->btnBeginUpload);
    ASSERT_EQ(frame->controller().trans_status(), 1) << ::testing::PrintToString(dialogs.messages);
    // The lock works within one process too: the attempt comes from the same program as the window
    // and still fails.
    auto during = lock_working_folder(frame->tmpPath());
    ASSERT_FALSE(during) << "the window's run holds the folder";
    // Tells a folder in use from a lock that could not be taken for some other reason.
    EXPECT_TRUE(during.error().busy);
    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the end of the run",
              180000);
    // The lock taken for this check is a temporary and is given back at the end of the statement.
    EXPECT_TRUE(lock_working_folder(frame->tmpPath())) << "released with the end of the run";
}

TEST_F(UploaderFrameTest, ExitAsksAndNoKeepsTheWindow) {
    open();
    // A weak reference turns null when its window is destroyed, whereas the plain pointer would
    // keep its old value and could not be asked.
    wxWeakRef<gui::UploaderFrame> alive(frame);
    wxWeakRef<wxDialog> login(loginWin);
    dialogs.answers = {false};
    frame->Close();
    pumpPending();
    ASSERT_TRUE(alive);
    EXPECT_EQ(dialogs.confirmations.back(),
              (std::pair<std::string, std::string>{"是否确认退出系统?", "提示"}));
    dialogs.answers = {true};
    frame->Close();
    // Closing takes both windows along, and the deletion happens in later events, so the test
    // waits for both references.
    pumpUntil([&] { return !alive && !login; }, "the window and the login dialog destroyed", 10000);
    // Both windows are gone by now; TearDown must not touch them.
    frame = nullptr;
    loginWin = nullptr;
}

TEST_F(UploaderFrameTest, AWholeRunUploadsTheFolderAndUnlocksTheWindow) {
    const fs::path folder = clips(2);
    open();
    chooseEverything(folder);
    frame->editBackgroundThreads->SetValue("2");
    frame->editTransThreads->SetValue("2");
    // The typed counts take effect only once they are stored by this button.
    click(frame->btnSetup);
    // One yes for the question whether to start and one for the choices shown after it.
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    EXPECT_EQ(frame->controller().trans_status(), 1);
    // The folder is listed off the window's thread: the files come as an event.
    EXPECT_TRUE(frame->fileList().rows().empty()) << "listed while the start button was pressed";
    for (wxWindow* w : lockedDuringRun())
        EXPECT_FALSE(w->IsEnabled());
    // The folder can be read and copied, not changed.
    EXPECT_TRUE(frame->editFilePath->IsEnabled());
    EXPECT_FALSE(frame->editFilePath->IsEditable());
    // The rows arrive with a later event, so they have to be waited for while events are handled.
    pumpUntil([&] { return frame->fileList().rows().size() == 2; }, "the folder's files listed");

    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the end of the run",
              180000);
    // Files done of files queued. Both clips have been through, so the two numbers are equal.
    EXPECT_EQ(status(0), "传输状态：2/2");
    EXPECT_EQ(status(3), "CPU：0.0%");
    for (wxWindow* w : lockedDuringRun())
        EXPECT_TRUE(w->IsEnabled());
    EXPECT_TRUE(frame->editFilePath->IsEditable());
    // The whole run's progress, under either page.
    EXPECT_EQ(frame->gaugeProgress->GetValue(), frame->gaugeProgress->GetRange());
    const std::string progress = utf8(frame->labelProgress->GetLabel());
    EXPECT_NE(progress.find(", 文件 2/2"), std::string::npos) << progress;
    EXPECT_EQ(progress.find("预计剩余"), std::string::npos) << progress;
    for (int page : {0, 1}) {
        frame->notebook->SetSelection(page);
        pumpPending();
        EXPECT_TRUE(frame->gaugeProgress->IsShownOnScreen()) << "page " << page;
        EXPECT_TRUE(frame->labelProgress->IsShownOnScreen()) << "page " << page;
    }
    const std::string text = log();
    EXPECT_NE(text.find("传输成功"), std::string::npos) << text;
    // These are messages the workers send for the window to count and follow; the user's log must
    // not show them.
    for (const char* hidden : {"mixOperation quit", ",complete", "file length", "percent,"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " reached the log:\n" << text;
    EXPECT_EQ(status(1).rfind("文件状态：", 0), 0u);
    // The field begins with its prefix in any case. That it is more than the prefix shows that
    // progress reached it.
    EXPECT_NE(status(1), "文件状态：") << "no progress was shown";
    // The report can come after the status has changed to 2, so it has its own wait.
    pumpUntil([&] { return !dialogs.reports.empty(); }, "the run report", 15000);
    ASSERT_EQ(dialogs.reports.size(), 1u);
    EXPECT_NE(dialogs.reports[0].find("上传并确认: 2"), std::string::npos) << dialogs.reports[0];
    EXPECT_EQ(dialogs.reports[0].find("未成功的文件"), std::string::npos) << dialogs.reports[0];
    // The desktop is told too.
    ASSERT_EQ(dialogs.notices.size(), 1u);
    EXPECT_EQ(dialogs.notices[0].title, "传输完成");
    EXPECT_EQ(dialogs.notices[0].text, "上传并确认 2");
    EXPECT_FALSE(dialogs.notices[0].problem);

    // The monitors wind down: the throughput ends at zeros, the CPU field
    // keeps the run's final text.
    pumpUntil([&] { return status(2) == "上传: 0.00 kB/s / 下载: 0.00 kB/s"; },
              "throughput back to zero", 15000);
    pumpUntil([&] { return !frame->monitorsLooping(); }, "monitors stopped", 15000);
    wxMilliSleep(2500); // a CPU sample under way when the run ended would land now
    pumpPending();
    EXPECT_EQ(status(3), "CPU：0.0%");

    EXPECT_TRUE(saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window.png"));

    // Both clips reached the object store.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root() / "bucket"),
                            fs::recursive_directory_iterator()) > 0,
              true);
}

TEST_F(UploaderFrameTest, RetryRunsExactlyTheFilesThatFailedWithoutListingTheFolder) {
    const fs::path folder = clips(3);
    // One confirmation is refused: that file is stored but not confirmed.
    setFault("callback", "refuse&times=1");
    open();
    chooseEverything(folder);
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    pumpUntil([&] { return frame->fileList().rows().size() == 3; }, "the folder's files listed");
    pumpUntil([&] { return !dialogs.reports.empty(); }, "the first run's report", 180000);
    // A run with a file that was not successful offers the retry in its report.
    ASSERT_EQ(dialogs.retryOffered, std::vector<bool>{true});
    ASSERT_EQ(dialogs.notices.size(), 1u);
    EXPECT_EQ(dialogs.notices[0].title, "传输结束, 有文件未成功");
    EXPECT_EQ(dialogs.notices[0].text, "上传并确认 2, 已存储未确认 1");
    EXPECT_TRUE(dialogs.notices[0].problem);
    // Which clip meets the refusal depends on the order of the workers, so the name is taken from
    // the list and not assumed.
    const std::vector<std::string> failed = frame->fileList().unsafeFiles();
    ASSERT_EQ(failed.size(), 1u);
    // Starts at the first row so that the pointer is valid in any case; the loop then moves it to
    // the row of the failed file.
    const auto* row = &frame->fileList().rows()[0];
    for (const auto& r : frame->fileList().rows())
        if (r.file == failed[0]) row = &r;
    EXPECT_EQ(row->stage, FileStage::StoredNotConfirmed);
    EXPECT_FALSE(row->reason.empty());
    ASSERT_EQ(frame->fileListView->GetItemCount(), 3);
    // A multiset, since two rows show the same state and a set would merge them. It also makes the
    // check independent of which row holds the failed clip.
    std::multiset<std::string> shown;
    for (long i = 0; i < 3; ++i)
        shown.insert(utf8(frame->fileListView->GetItemText(i, 1)));
    EXPECT_EQ(shown, (std::multiset<std::string>{"上传并确认", "上传并确认", "已存储未确认"}));
    // Two of three ended safe; the third ended, but not safe.
    EXPECT_EQ(utf8(frame->labelRunSummary->GetLabel()), "完成 2/3, 失败 1");
    ASSERT_TRUE(frame->btnRetryFailed->IsEnabled());
    {
        // The report as the user sees it.
        gui::RunReportDialog report(frame, wxString::FromUTF8(dialogs.reports[0]), true);
        // The button exists only in a report that offers the retry, so it is checked before the
        // dialog is shown.
        ASSERT_NE(report.btnRetry, nullptr);
        EXPECT_NE(utf8(report.text->GetValue()).find(failed[0]), std::string::npos);
        report.Show();
        EXPECT_TRUE(saveScreenshot(&report, screenshotFolder(root() / "shots") / "run-report.png"));
    }

    // A file added since is not part of the retry: the folder is not listed again.
    fs::copy_file(folder / "clip0.mp4", folder / "new.mp4");
    click(frame->btnRetryFailed);
    EXPECT_EQ(frame->controller().trans_status(), 1);
    EXPECT_FALSE(frame->btnRetryFailed->IsEnabled());
    // The earlier successes stay in the list; the retried file's row starts over.
    const auto stageOf = [&](const std::string& file) {
        for (const auto& r : frame->fileList().rows())
            if (r.file == file) return r.stage;
        ADD_FAILURE() << "no row for " << file;
        // The function has to return something for a file without a row; the failure has already
        // been recorded above.
        return FileStage::Failed;
    };
    // The row still shows the old state right after the click. Its reset comes with an event, and
    // without this wait the loop below could look at the list too early.
    pumpUntil([&] { return stageOf(failed[0]) != FileStage::StoredNotConfirmed; },
              "the retried file's row reset");
    ASSERT_EQ(frame->fileList().rows().size(), 3u);
    for (const auto& r : frame->fileList().rows())
        if (r.file != failed[0]) {
            EXPECT_EQ(r.stage, FileStage::Confirmed) << r.file;
        }
    EXPECT_EQ(frame->fileListView->GetItemCount(), 3);
    pumpUntil([&] { return dialogs.reports.size() == 2; }, "the retry's report", 180000);
    for (const auto& r : frame->fileList().rows())
        EXPECT_EQ(r.stage, FileStage::Confirmed) << r.file;
    EXPECT_EQ(utf8(frame->labelRunSummary->GetLabel()), "完成 3/3");
    // The status field counts the retry alone, one file of one, while the summary above it counts
    // the whole list and says 3/3.
    EXPECT_EQ(status(0), "传输状态：1/1") << "the scanner took the one file";
    // The controller's report likewise covers the last run only, so the two clips of the first run
    // are not in it.
    ASSERT_EQ(frame->controller().report().files().size(), 1u);
    EXPECT_EQ(frame->controller().report().files()[0].file, failed[0]);
    EXPECT_EQ(frame->controller().report().files()[0].outcome, FileOutcome::Uploaded);
    // The second report offers no retry, as nothing is left to repeat.
    EXPECT_EQ(dialogs.retryOffered, (std::vector<bool>{true, false}));
    EXPECT_FALSE(frame->btnRetryFailed->IsEnabled());
}

TEST_F(UploaderFrameTest, RetryChosenInTheReportStartsAtOnce) {
    const fs::path folder = clips(2);
    // Two refusals for two clips: the first run ends with both stored but not confirmed, and the
    // second run has none left to meet.
    setFault("callback", "refuse&times=2");
    open();
    chooseEverything(folder);
    dialogs.answers = {true, true};
    // The recorder chooses the retry when a report offers it. The second report does not, so the
    // chain ends after two runs.
    dialogs.retryFromReport = true;
    click(frame->btnBeginUpload);
    // Two runs follow each other here, hence the longer limit.
    pumpUntil([&] { return dialogs.reports.size() == 2; }, "both runs' reports", 240000);
    EXPECT_EQ(dialogs.retryOffered, (std::vector<bool>{true, false}));
    EXPECT_EQ(frame->controller().report().counts().uploaded, 2u);
    EXPECT_EQ(frame->fileList().failed(), 0u);
}

TEST_F(UploaderFrameTest, TheListOfFilesFiltersSortsAndActsOnARow) {
    // Three files of a run under way, as the workers tell the window: one
    // uploading, one given up, one waiting.
    const fs::path dir = root() / platform::path_from_utf8("素材");
    fs::create_directories(dir);
    const std::string a = platform::utf8_of(dir / platform::path_from_utf8("a_赛道.mp4")),
                      b = platform::utf8_of(dir / "b.mp4"), c = platform::utf8_of(dir / "c.mov");
    open();
    // The list and the messages are fed by hand and no process is started, so the states stay
    // exactly as set here.
    frame->listFiles({{a, 80'000'000}, {b, 30'000'000}, {c, 50'000'000}});
    frame->LogMessage(messages::transferStarted(9, a));
    // This message carries the bare file name while the others carry the full path; the window has
    // to find the same row by either. The file c gets no message and so stays waiting.
    frame->LogMessage(messages::percent("a_赛道.mp4", 40));
    frame->LogMessage(messages::transferGivenUp(8, b, "网络错误"));
    frame->flushLog();
    frame->notebook->SetSelection(1);
    pumpPending();
    gui::FileListView* list = frame->fileListView;
    // The names in the order in which the list shows them at the moment, which is what the filter
    // and sort checks compare.
    const auto names = [&] {
        std::vector<std::string> out;
        for (long i = 0; i < list->GetItemCount(); ++i)
            out.push_back(utf8(list->GetItemText(i, 0)));
        return out;
    };
    const auto filter = [&](int which) {
        // Setting the selection from code sends no event, so the event a user's choice would cause
        // is built and handed over by hand.
        frame->fileFilter->SetSelection(which);
        wxCommandEvent e(wxEVT_CHOICE, frame->fileFilter->GetId());
        e.SetEventObject(frame->fileFilter);
        e.SetInt(which);
        frame->fileFilter->ProcessWindowEvent(e);
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(), (Names{"a_赛道.mp4", "b.mp4", "c.mov"}));
    filter(1);
    EXPECT_EQ(names(), (Names{"a_赛道.mp4"})) << "进行中: the file in flight";
    filter(2);
    EXPECT_EQ(names(), (Names{"b.mp4"})) << "失败";
    EXPECT_EQ(utf8(list->GetItemText(0, 4)), "网络错误");
    filter(0);

    // A click on a header orders by its column; a second one turns it round.
    const auto clickHeader = [&](int column) {
        // No mouse is involved: the click on the header is sent as the event that the list would
        // get from it, with the column number as its only content.
        wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
        e.SetEventObject(list);
        e.m_col = column;
        list->ProcessWindowEvent(e);
    };
    clickHeader(1);
    // The state column sorts by how far the work has come and not by the text shown.
    EXPECT_EQ(names(), (Names{"c.mov", "a_赛道.mp4", "b.mp4"})) << "waiting, uploading, failed";
    clickHeader(1);
    EXPECT_EQ(names(), (Names{"b.mp4", "a_赛道.mp4", "c.mov"}));
    // The arrow stays on column 1: the second click changed the direction and not the column.
    EXPECT_EQ(list->GetSortIndicator(), 1);
    // The rows follow the work in that order.
    frame->LogMessage(messages::transferSucceeded(9, a));
    frame->flushLog();
    // The order is still descending: failed, confirmed, waiting. The file a moved from uploading
    // to confirmed, which lies between the other two just as before, so the rows keep their
    // places.
    EXPECT_EQ(names(), (Names{"b.mp4", "a_赛道.mp4", "c.mov"})) << "confirmed sorts above failed";
    // A click on another header starts with the ascending order again.
    clickHeader(0);
    EXPECT_EQ(names(), (Names{"a_赛道.mp4", "b.mp4", "c.mov"}));

    // The pointer over a row shows its full path.
    wxWindow* rows = list->rowsWindow();
    wxRect second;
    ASSERT_TRUE(list->GetItemRect(1, second));
    // The rectangle is in the coordinates of the list and the event needs those of the inner
    // window, so the point goes by way of the screen. It is then moved 4 pixels in and half a row
    // down to lie clearly within the second row.
    const wxPoint inSecond = rows->ScreenToClient(list->ClientToScreen(second.GetPosition())) +
                             wxPoint(4, second.height / 2);
    wxMouseEvent move(wxEVT_MOTION);
    move.SetEventObject(rows);
    move.SetPosition(inSecond);
    rows->ProcessWindowEvent(move);
    EXPECT_EQ(utf8(rows->GetToolTipText()), b);

    // A row's menu opens its folder or copies its path.
    auto menu = list->menuFor(2);
    ASSERT_TRUE(menu);
    EXPECT_EQ(utf8(menu->GetLabelText(gui::FileListView::kOpenFolder)), "打开所在文件夹");
    EXPECT_EQ(utf8(menu->GetLabelText(gui::FileListView::kCopyPath)), "复制路径");
    for (int command : {gui::FileListView::kOpenFolder, gui::FileListView::kCopyPath}) {
        wxCommandEvent e(wxEVT_MENU, command);
        e.SetEventObject(list);
        list->ProcessWindowEvent(e);
    }
    EXPECT_EQ(openedFolders, std::vector<std::string>{platform::utf8_of(dir)});
    // The clipboard has to be opened before it is read and closed again afterwards. The check in
    // between is not fatal, so the closing line is reached even when it fails.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject copied;
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    EXPECT_EQ(utf8(copied.GetText()), c);
    // Three rows are numbered 0 to 2, so 3 lies below the last one and yields no menu.
    EXPECT_FALSE(list->menuFor(3)) << "no menu below the rows";
}

// Shows the window as it looks in the middle of a run without starting any process. The list and
// the messages are handed to it directly, so each test finds the same states and can check exact
// numbers.
class MidRun : public UploaderFrameTest {
  protected:
    // A run of six clips under way, told by the workers' messages at their
    // pace: two confirmed, one failed, one uploading, one being checked.
    void SetUp() override {
        UploaderFrameTest::SetUp();
        const fs::path dir = root() / "素材";
        std::vector<FileList::Listed> files;
        // Only names and sizes, the files themselves are not created. The sizes rise from 4.7 MB
        // for C001.MP4 by 0.7 MB a file to 8.2 MB for C006.MP4, so each file weighs differently in
        // the total.
        for (int i = 1; i <= 6; ++i)
            files.push_back({(dir / ("C00" + std::to_string(i) + ".MP4")).string(),
                             static_cast<std::uint64_t>(4'000'000 + 700'000 * i)});
        open();
        chooseEverything(root());
        frame->listFiles(files);
        // Counts from 0 while the names count from 1: file(3) is C004.MP4.
        const auto file = [&](int i) { return files[static_cast<std::size_t>(i)].file; };
        const auto say = [&](const std::string& msg) {
            // Flushed one by one, so that each message is taken in at its own time and not
            // together with the following ones.
            frame->LogMessage(msg);
            frame->flushLog();
        };
        say(messages::fileLength(files.size()));
        for (int i : {0, 1}) {
            say(messages::hashing(7, file(i)));
            say(messages::transferStarted(9, file(i)));
            say(messages::transferSucceeded(9, file(i)));
        }
        // The third file starts and is given up; it counts as ended from here on, but not as
        // uploaded.
        say(messages::transferStarted(8, file(2)));
        say(messages::transferGivenUp(8, file(2), "网络错误: 连接超时"));
        say(messages::transferStarted(9, file(3)));
        for (int percent : {20, 45}) {
            // Puts real time between the percentages, since a speed can be worked out only from
            // progress over some time.
            wxMilliSleep(700);
            say(messages::percent("C004.MP4", percent));
        }
        // The fifth file is being checked and the sixth gets no message, so the list also has a
        // file that is still waiting.
        say(messages::md5Checking(7, file(4)));
        frame->notebook->SetSelection(1);
    }
    void filter(int which) {
        // The event is sent by hand because a selection made from code does not cause one.
        frame->fileFilter->SetSelection(which);
        wxCommandEvent e(wxEVT_CHOICE, frame->fileFilter->GetId());
        e.SetEventObject(frame->fileFilter);
        e.SetInt(which);
        frame->fileFilter->ProcessWindowEvent(e);
    }
};

// One picture per test: a window captured a second time under Xvfb shows its
// first drawing.
TEST_F(MidRun, TheWholeRunsProgressShowsBelowTheList) {
    pumpPending();
    EXPECT_GT(frame->gaugeProgress->GetValue(), 0);
    EXPECT_LT(frame->gaugeProgress->GetValue(), frame->gaugeProgress->GetRange());
    const std::string progress = utf8(frame->labelProgress->GetLabel());
    // Uploaded are 4.7 and 5.4 MB in full and 45% of the 6.8 MB of C004, about 3.06, together 13.2
    // MB. The six files add up to 38.7 MB, and without the 6.1 MB of the failed one the total is
    // 32.6 MB. The file count does include the failed one: two confirmed and one failed make 3 of
    // 6. What follows depends on the time taken and is not compared.
    EXPECT_EQ(progress.rfind("13.2 MB / 32.6 MB, 文件 3/6, ", 0), 0u) << progress;
    EXPECT_TRUE(
        saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window-progress.png"));
}

TEST_F(MidRun, TheFailedFilterShowsTheFilesThatFailed) {
    filter(2);
    pumpPending();
    ASSERT_EQ(frame->fileListView->GetItemCount(), 1);
    EXPECT_EQ(utf8(frame->fileListView->GetItemText(0, 0)), "C003.MP4");
    filter(1);
    ASSERT_EQ(frame->fileListView->GetItemCount(), 2) << "C004 uploading, C005 being checked";
    // Back to the failed files, since the picture below is to show that filter.
    filter(2);
    EXPECT_TRUE(
        saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window-filtered.png"));
}

#ifndef _WIN32
// GTK's urgency hint is read back here; MSW flashes the taskbar button instead,
// which Wine does not let a test read.
TEST_F(UploaderFrameTest, TheEndOfARunIsToldOnTheDesktopAndAsksForAttention) {
    // An empty folder gives a run that ends without any upload, which is all this test needs.
    const fs::path folder = root() / "空";
    fs::create_directories(folder);
    open();
    chooseEverything(folder);
    // The photographer went on with other work: another window is in front.
    auto* other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(0, 0), wxSize(300, 200));
    other->Show();
    other->Raise();
    other->SetFocus();
    // The window must be in the background before the run starts; the check of the urgency hint is
    // about a window that the user is not looking at.
    pumpUntil([&] { return !frame->IsActive(); }, "the window behind another", 5000);
    // GTK's urgency hint is what a taskbar shows as a window asking for attention.
    using UrgencyHint = int (*)(void*);
    // GTK is already loaded into the process by wxWidgets, so the function can be looked up by its
    // name without building against the GTK headers.
    const auto urgency =
        reinterpret_cast<UrgencyHint>(dlsym(RTLD_DEFAULT, "gtk_window_get_urgency_hint"));
    ASSERT_NE(urgency, nullptr) << "not a GTK build";
    // Not set before the run, so the hint found afterwards must come from the run's end.
    EXPECT_FALSE(urgency(frame->GetHandle()));

    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    pumpUntil([&] { return !dialogs.notices.empty(); }, "the notice");
    EXPECT_EQ(dialogs.notices[0].title, "传输完成");
    EXPECT_EQ(dialogs.notices[0].text, "上传并确认 0");
    EXPECT_TRUE(urgency(frame->GetHandle())) << "the window asks for attention";
    other->Destroy();

    // The notice as the desktop shows it: a bare X session has no
    // notification service, so the toolkit's own popup comes.
    std::set<wxWindow*> before(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    // The real dialogs in place of the recorder, because here the notice has to appear on the
    // screen.
    gui::WxDialogs real;
    real.notice(frame, wxString::FromUTF8("传输结束, 有文件未成功"),
                wxString::FromUTF8("上传并确认 41, 后台已有 3, 失败 2"), true);
    pumpPending();
    wxWindow* popup = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (!before.count(w) && w->IsShown()) popup = w;
    if (!popup) {
        // With a notification service the notice is not a window of this process, so there is
        // nothing to take a picture of. The checks above have run by then.
        GTEST_SKIP() << "the desktop's notification service showed the notice; no picture";
    }
    EXPECT_TRUE(saveScreenshot(popup, screenshotFolder(root() / "shots") / "run-notice.png"));
}
#endif

TEST_F(UploaderFrameTest, TheLastRunsChoicesAreOfferedAtTheNextStart) {
    // The folder stays empty, so the runs of this test end without uploading anything.
    const fs::path folder = root() / platform::path_from_utf8("空_文件夹");
    fs::create_directories(folder);
    open();
    pick(frame->dpdActivityName, 1);
    pick(frame->dpdAddress, 1);
    // Entry 3 is 花絮. Each choice made here differs from its default, so a default cannot pass for
    // a remembered value later.
    frame->dpdVideoType->SetSelection(3);
    dialogs.folder = folder;
    click(frame->btnBrowse);
    frame->editBackgroundThreads->SetValue("3");
    frame->editTransThreads->SetValue("4");
    click(frame->btnSetup);
    frame->checkBoxAutoRotate->SetValue(true);
    // Declining the start keeps nothing but the stored counts.
    dialogs.answers = {false};
    click(frame->btnBeginUpload);
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the empty run's end");
    // Destroyed directly and not closed, so no question is asked. The choices must therefore
    // already be in the file by now.
    frame->Destroy();
    loginWin->Destroy();
    pumpPending();

    const fs::path state = root() / "window-state.conf";
    ASSERT_TRUE(fs::exists(state));
#ifndef _WIN32 // Windows keeps owner-only access in an access list (the platform tests check it)
    // Compared with the full set of permission bits: the owner may read and write, and neither the
    // group nor others may do anything.
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    std::ifstream in(state);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The name is the part before the first equals sign; a value may hold further ones.
        const std::string name = line.substr(0, line.find('='));
        // A closed list of names. Whatever else the window starts to keep fails here until its
        // name is added on purpose.
        EXPECT_TRUE(std::set<std::string>({"tel", "activity", "point", "video_type", "folder",
                                           "create", "up_loader", "auto_rotate"})
                        .count(name))
            << "kept: " << line;
    }

    // A second window on the same settings and folders. Its choices can come only from the state
    // file, as the first window is destroyed.
    open();
    EXPECT_EQ(utf8(frame->dpdActivityName->GetValue()), "湖畔音乐节 · 第二日-----||202.50");
    EXPECT_EQ(utf8(frame->editActivityID->GetValue()), "202.50");
    EXPECT_EQ(utf8(frame->dpdAddress->GetValue()), "东门入口-----||22");
    EXPECT_EQ(utf8(frame->dpdVideoType->GetValue()), "花絮");
    EXPECT_EQ(utf8(frame->editFilePath->GetValue()), text(folder));
    EXPECT_EQ(utf8(frame->editBackgroundThreads->GetValue()), "3");
    EXPECT_EQ(frame->create(), 3);
    EXPECT_EQ(frame->up_loader(), 4);
    EXPECT_TRUE(frame->checkBoxAutoRotate->IsChecked());
    EXPECT_EQ(load_remembered_choices(state).tel, kTel);

    // Ready to go: the start needs no choice made again.
    dialogs.answers = {true, true};
    dialogs.messages.clear();
    click(frame->btnBeginUpload);
    // The message is read only when the check fails, and then there is at least one.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    EXPECT_EQ(frame->controller().trans_status(), 1);
    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the run's end");
}

TEST_F(UploaderFrameTest, TypedAndDroppedFoldersAreTakenAndTheChooserOpensAtTheLastOne) {
    const fs::path a = root() / platform::path_from_utf8("a_片段");
    const fs::path b = root() / platform::path_from_utf8("b 片段");
    fs::create_directories(a);
    fs::create_directories(b);
    open();
    EXPECT_TRUE(frame->editFilePath->IsEditable());
    dialogs.folder = a;
    click(frame->btnBrowse);
    click(frame->btnBrowse);
    // The recorder notes the folder each chooser started at: none for the first click, the folder
    // just chosen for the second.
    EXPECT_EQ(dialogs.startedAt, (std::vector<std::string>{"", text(a)}));

    // Dropped: a folder is taken, a file or several entries are not.
    EXPECT_FALSE(frame->takeDroppedFolder(wxString::FromUTF8(text(settingsFile()))));
    EXPECT_EQ(utf8(frame->editFilePath->GetValue()), text(a));
    EXPECT_TRUE(frame->takeDroppedFolder(wxString::FromUTF8(text(b))));
    EXPECT_EQ(utf8(frame->editFilePath->GetValue()), text(b));
    // The calls above went straight to the method; this shows that the field is also set up to
    // receive real drops.
    ASSERT_NE(frame->editFilePath->GetDropTarget(), nullptr);

    // Typed: the chooser opens there; a folder that does not exist stops the start.
    frame->editFilePath->ChangeValue(wxString::FromUTF8(text(a)));
    dialogs.folder.reset();
    click(frame->btnBrowse);
    EXPECT_EQ(dialogs.startedAt.back(), text(a));
    pick(frame->dpdActivityName, 0);
    pick(frame->dpdAddress, 0);
    // Differs from the existing folder in its last character alone, so the path looks right and
    // still does not exist.
    const std::string typo = text(root() / platform::path_from_utf8("a_片断"));
    frame->editFilePath->ChangeValue(wxString::FromUTF8(typo));
    dialogs.messages.clear();
    click(frame->btnBeginUpload);
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"无法读取上传目录: " + typo});
    // Written anew after the refused start, since the field still holds the mistyped folder.
    frame->editFilePath->ChangeValue(wxString::FromUTF8(text(a)));
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    EXPECT_EQ(frame->controller().trans_status(), 1);
    EXPECT_FALSE(frame->takeDroppedFolder(wxString::FromUTF8(text(b))))
        << "the folder of a run under way stays";
    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the empty run's end");
}

TEST(InterfaceLanguage, TheSettingElseTheSystemLocaleElseChinese) {
    using gui::InterfaceLanguage;
    // The setting wins over the system locale, in capitals or not, and a setting that names no
    // known language, such as klingon, is passed over. Of the locale, the language part has to be
    // exactly en: en-GB and EN_us are English, while eo and enx are not, though they begin alike.
    const struct {
        std::optional<std::string> setting;
        const char* system;
        InterfaceLanguage chosen;
    } cases[] = {
        {std::nullopt, "", InterfaceLanguage::Chinese},
        {std::nullopt, "zh_CN", InterfaceLanguage::Chinese},
        {std::nullopt, "de_DE", InterfaceLanguage::Chinese},
        {std::nullopt, "en_GB", InterfaceLanguage::English},
        {"zh", "en_US", InterfaceLanguage::Chinese},
        {"EN", "zh_CN", InterfaceLanguage::English},
        {"klingon", "en_US", InterfaceLanguage::English},
        // A machine where no locale was chosen is no English user's.
        {std::nullopt, "C.UTF-8", InterfaceLanguage::Chinese},
        {std::nullopt, "C", InterfaceLanguage::Chinese},
        {std::nullopt, "POSIX", InterfaceLanguage::Chinese},
        {std::nullopt, "en", InterfaceLanguage::English},
        {std::nullopt, "en_US.UTF-8", InterfaceLanguage::English},
        {std::nullopt, "en-GB", InterfaceLanguage::English},
        {std::nullopt, "EN_us", InterfaceLanguage::English},
        {std::nullopt, "eo", InterfaceLanguage::Chinese},
        {std::nullopt, "enx", InterfaceLanguage::Chinese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::choose_language(c.setting, c.system), c.chosen)
            << c.setting.value_or("-") << " / " << c.system;
}

#ifndef _WIN32 // these variables are the POSIX locale; Windows has the user's UI language
TEST(InterfaceLanguage, TheLocaleOfThisMachineDecides) {
    // In the order of their weight: LC_ALL overrides LC_MESSAGES, and that overrides LANG. The
    // values in the cases and the loops below use the same order.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* v = std::getenv(name);
        // A variable that is not set is kept apart from one that is set but empty, so that it can
        // be removed again at the end.
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        gui::InterfaceLanguage chosen;
    } cases[] = {
        {nullptr, nullptr, "C.UTF-8", gui::InterfaceLanguage::Chinese},
        {nullptr, nullptr, nullptr, gui::InterfaceLanguage::Chinese},
        {nullptr, nullptr, "en_GB.UTF-8", gui::InterfaceLanguage::English},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", gui::InterfaceLanguage::English},
        {"C.UTF-8", nullptr, "en_US.UTF-8", gui::InterfaceLanguage::Chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " / " +
                     (c.lc_messages ? c.lc_messages : "-") + " / " + (c.lang ? c.lang : "-"));
        const char* values[] = {c.lc_all, c.lc_messages, c.lang};
        // A null value removes the variable. Leaving it alone would let the value of the case
        // before, or of the machine, decide.
        for (int i = 0; i < 3; ++i)
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        // Called without a locale, so this form has to find it in the environment itself.
        EXPECT_EQ(gui::choose_language(std::nullopt), c.chosen);
        EXPECT_EQ(gui::choose_language(std::string("zh")), gui::InterfaceLanguage::Chinese);
    }
    // The variables belong to the whole process, and later tests would see them. No fatal check
    // may be added above, as it would leave the function before this loop.
    for (int i = 0; i < 3; ++i)
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}
#endif

TEST_F(UploaderFrameTest, EnglishWhenChosenWithChineseAsTheDefault) {
    {
        // Lives in this block only, so it is gone before the English one is set up.
        auto chinese = gui::set_up_language(gui::InterfaceLanguage::Chinese, QUEVRA_LOCALE_DIR);
        open();
        EXPECT_EQ(utf8(frame->btnBeginUpload->GetLabel()), "开始传输...");
        EXPECT_EQ(utf8(frame->notebook->GetPageText(1)), "文件");
        // wxWidgets' own texts (stock buttons) in Chinese.
        EXPECT_EQ(utf8(wxGetTranslation("Cancel")), "取消");
        frame->Destroy();
        loginWin->Destroy();
        frame = nullptr;
        loginWin = nullptr;
        pumpPending();
    }
    auto english = gui::set_up_language(gui::InterfaceLanguage::English, QUEVRA_LOCALE_DIR);
    open();
    EXPECT_EQ(utf8(frame->btnBeginUpload->GetLabel()), "Start upload...");
    EXPECT_EQ(utf8(frame->labelActivityName->GetLabel()), "Activity");
    EXPECT_EQ(utf8(frame->notebook->GetPageText(0)), "Log");
    // Takes the header of the second column through a lambda called on the spot, or an empty text
    // if there is no second column, so that a missing column shows up as a failed comparison.
    EXPECT_EQ(utf8(frame->fileListView->GetColumnCount() > 1 ? [&] {
                  wxListItem col;
                  col.SetMask(wxLIST_MASK_TEXT);
                  frame->fileListView->GetColumn(1, col);
                  return col.GetText();
              }()
                                                                  : wxString()),
              "State");
    // The live controls, the choices shown and the status bar too.
    EXPECT_EQ(utf8(frame->live()->checkBoxWatch->GetLabel()), "Keep watching the folder");
    EXPECT_EQ(utf8(frame->live()->labelLimit->GetLabel()), "Rate limit (MB/s, empty for none)");
    EXPECT_EQ(utf8(frame->live()->btnStop->GetLabel()), "Stop");
    EXPECT_EQ(utf8(frame->live()->btnPause->GetLabel()), "Pause");
    // The same button carries both labels, so the paused state is switched on for a moment to see
    // the other one.
    frame->live()->showPaused(true);
    EXPECT_EQ(utf8(frame->live()->btnPause->GetLabel()), "Resume");
    frame->live()->showPaused(false);
    EXPECT_EQ(utf8(frame->dpdActivityName->GetValue()), "Please choose an activity!");
    EXPECT_EQ(utf8(frame->dpdVideoType->GetString(0)), "Main");
    EXPECT_EQ(status(0), "Transfers: ");
    // The caller passes the Chinese text with its numbers. The window has to translate the prefix
    // and keep the 3/7 behind it.
    frame->setStatusText(0, "传输状态：3/7");
    EXPECT_EQ(status(0), "Transfers: 3/7");
    EXPECT_EQ(utf8(frame->labelRunSummary->GetLabel()), "");
    // Also gives the list the one row that the menu check below needs.
    frame->listFiles({{"/素材/a.mp4", 1}});
    EXPECT_EQ(utf8(frame->labelRunSummary->GetLabel()), "Done 0/1");
    dialogs.messages.clear();
    click(frame->btnBeginUpload);
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Please choose an activity"});
    frame->live()->editLimit->SetValue("abc");
    // problem() holds a text only while the limit cannot be used; the empty fallback turns a
    // missing one into a failed comparison.
    EXPECT_EQ(utf8(frame->live()->problem().value_or("")),
              "The rate limit must be a number from 0 to 100000 (MB/s), or empty for no limit!");
    // The list's filter and a row's menu.
    EXPECT_EQ(utf8(frame->fileFilter->GetString(1)), "In progress");
    auto menu = frame->fileListView->menuFor(0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(utf8(menu->GetLabelText(gui::FileListView::kOpenFolder)), "Open containing folder");
    EXPECT_EQ(utf8(menu->GetLabelText(gui::FileListView::kCopyPath)), "Copy path");
    // The exit's question and its caption, the working folder held by another run.
    {
        auto other = lock_working_folder(frame->tmpPath());
        ASSERT_TRUE(other);
        // The other start checks have to pass, so that the working folder in use is what stops the
        // start. That is also why the limit is emptied again after abc.
        pick(frame->dpdActivityName, 0);
        pick(frame->dpdAddress, 0);
        frame->editFilePath->ChangeValue(wxString::FromUTF8(root().string()));
        frame->live()->editLimit->SetValue("");
        dialogs.messages.clear();
        click(frame->btnBeginUpload);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        // Only the beginning is compared, because the path of the working folder follows it.
        EXPECT_EQ(dialogs.messages[0].rfind("Another upload is using the working folder ", 0), 0u)
            << dialogs.messages[0];
    }
    dialogs.answers = {false};
    frame->Close();
    EXPECT_EQ(dialogs.confirmations.back(),
              (std::pair<std::string, std::string>{"Do you want to quit the uploader?", "Notice"}));
    frame->notebook->SetSelection(1);
    EXPECT_TRUE(
        saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window-english.png"));
    // The next tests expect the Chinese texts, which are those in the code and need no catalog.
    wxTranslations::Set(nullptr);
}

// The backend answers the MD5 checks late, which keeps a real run under way long enough to close
// the window on it. The fault has to be in place before the base SetUp starts the backend.
class ClosingDuringARun : public UploaderFrameTest {
  protected:
    void SetUp() override {
        // Preparation workers hang in the MD5 check, so the run is still on.
        faults = {"checkmd5=slow:15000"};
        UploaderFrameTest::SetUp();
    }
};

TEST_F(ClosingDuringARun, EndsEveryProcessOfTheRun) {
    const fs::path folder = clips(3);
    open();
    chooseEverything(folder);
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    // Hashed and asking the backend, upload workers polling.
    pumpUntil(
        [&] {
            // Both kinds of worker have to show in the log. Closing before they run would leave
            // fewer processes to end and prove less.
            return log().find("计算md5") != std::string::npos &&
                   log().find("上传文件进程启动") != std::string::npos;
        },
        "preparation and upload workers at work", 30000);
    // Taken as copies while the window lives, since the launcher goes with the window and the
    // groups are asked again after that.
    const std::vector<platform::RunGroup> groups = frame->launcher().liveGroups();
    ASSERT_FALSE(groups.empty());
    // The list of files while the backend takes its time with the checks.
    pumpUntil(
        [&] {
            // The rows change only when the messages are flushed, so the wait has to flush on each
            // look; otherwise the stage would not move.
            frame->flushLog();
            for (const auto& r : frame->fileList().rows())
                if (r.stage == FileStage::Checking) return true;
            return false;
        },
        "the files being checked", 30000);
    frame->notebook->SetSelection(1);
    EXPECT_TRUE(
        saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window-files.png"));

    // The window is destroyed in a later event, and only a weak reference can tell when.
    wxWeakRef<gui::UploaderFrame> alive(frame);
    dialogs.answers = {false};
    frame->Close();
    pumpPending();
    ASSERT_TRUE(alive) << "No must keep the window";
    EXPECT_EQ(dialogs.confirmations.back().first,
              "正在传输, 退出将中止本次传输。\n是否确认退出系统?")
        << "the question says that a run is under way";
    // Declining must not touch the processes: each group noted before is still there.
    for (const auto& g : groups)
        EXPECT_TRUE(g.alive()) << "No must leave the run alone";

    dialogs.answers = {true};
    frame->Close();
    pumpUntil([&] { return !alive; }, "the window destroyed", 10000);
    frame = nullptr;
    loginWin = nullptr;
    // The window may go before its processes have ended, so each group gets a wait of its own. A
    // group still alive after that means that closing left workers behind.
    for (const auto& g : groups)
        pumpUntil([&] { return !g.alive(); }, "run group " + std::to_string(g.id()) + " ended",
                  10000);
}

TEST_F(UploaderFrameTest, StopEndsAWatchedRunAndTheReportSaysSo) {
    const fs::path folder = clips(2);
    // The second clip lands in the folder once the run is under way.
    const fs::path later = root() / "later.mp4";
    fs::rename(folder / "clip1.mp4", later);
    open();
    chooseEverything(folder);
    gui::LiveControls* live = frame->live();
    EXPECT_FALSE(live->btnStop->IsEnabled()) << "nothing to stop before a run";
    live->editLimit->SetValue("abc");
    // The answers are ready although the start must not get as far as using them; if it did, the
    // run would begin and the next check would fail.
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    EXPECT_EQ(frame->controller().trans_status(), 0) << "an unusable limit starts no run";
    live->editLimit->SetValue("50");
    live->checkBoxWatch->SetValue(true);
    // Set again so that this start has its two answers whatever the refused one did with them.
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    // Stop is offered once the files are listed and the scanner is at work.
    pumpUntil([&] { return live->btnStop->IsEnabled(); }, "stop offered");
    EXPECT_FALSE(live->checkBoxWatch->IsEnabled());
    // Limit and watching are fixed at the start and cannot be changed while the run is on.
    EXPECT_FALSE(live->editLimit->IsEnabled());

    // The clip is uploaded, and the watched run stays open for more.
    pumpUntil([&] { return log().find("传输成功") != std::string::npos; }, "the clip uploaded",
              120000);
    // Gives a run that ends with its last file the time to do so; checked at once, the status
    // could still be 1 for either kind of run.
    wxMilliSleep(1500);
    pumpPending();
    EXPECT_EQ(frame->controller().trans_status(), 1) << "a watched run ends only when stopped";
    ASSERT_EQ(frame->fileListView->GetItemCount(), 1);
    // Its files done, it says that it watches rather than look finished.
    frame->flushLog();
    EXPECT_TRUE(frame->watching());
    EXPECT_EQ(utf8(frame->labelProgress->GetLabel()), "正在监控: " + text(folder) + ", 已上传 1");
    EXPECT_TRUE(dialogs.notices.empty()) << "a watched run has not ended";

    // A file queued after the start gets its row on the 文件 page, and
    // the row follows it to its end.
    const std::string landed = text(folder / "clip1.mp4");
    // A rename makes the finished file appear in one step, so the scanner cannot come upon a
    // half-written clip.
    fs::rename(later, folder / "clip1.mp4");
    frame->notebook->SetSelection(1);
    pumpUntil(
        [&] {
            frame->flushLog();
            for (const auto& r : frame->fileList().rows())
                if (r.file == landed && r.stage == FileStage::Confirmed) return true;
            return false;
        },
        "the late clip's row confirmed", 120000);
    ASSERT_EQ(frame->fileListView->GetItemCount(), 2);
    // While the clip was being uploaded the label showed progress. The run returns to watching
    // shortly after the row is confirmed, hence the wait.
    pumpUntil([&] { return frame->watching(); }, "watching again");
    EXPECT_EQ(utf8(frame->labelProgress->GetLabel()), "正在监控: " + text(folder) + ", 已上传 2");
    // Name and state are joined into one text, so each state is checked with its own file whatever
    // the order of the rows.
    std::set<std::string> shown;
    for (long i = 0; i < 2; ++i)
        shown.insert(utf8(frame->fileListView->GetItemText(i, 0)) + " " +
                     utf8(frame->fileListView->GetItemText(i, 1)));
    EXPECT_EQ(shown, (std::set<std::string>{"clip0.mp4 上传并确认", "clip1.mp4 上传并确认"}));

    click(live->btnStop);
    // Switched off at once, while the run still needs time to end, so that it cannot be pressed
    // twice.
    EXPECT_FALSE(live->btnStop->IsEnabled());
    pumpUntil([&] { return frame->controller().trans_status() == 2; }, "the end of the run", 30000);
    EXPECT_FALSE(frame->watching());
    EXPECT_EQ(utf8(frame->labelProgress->GetLabel()).find("正在监控"), std::string::npos);
    ASSERT_EQ(dialogs.notices.size(), 1u);
    EXPECT_EQ(dialogs.notices[0].title, "传输已停止");
    for (wxWindow* w : lockedDuringRun())
        EXPECT_TRUE(w->IsEnabled());
    EXPECT_TRUE(live->checkBoxWatch->IsEnabled());
    EXPECT_FALSE(live->btnStop->IsEnabled());
    const std::string text = log();
    EXPECT_NE(text.find("正在停止传输"), std::string::npos) << text;
    pumpUntil([&] { return !dialogs.reports.empty(); }, "the run report", 15000);
    EXPECT_NE(dialogs.reports[0].find("上传并确认: 2"), std::string::npos) << dialogs.reports[0];
    // Both clips were confirmed before the stop, so nothing is left unfinished.
    EXPECT_NE(dialogs.reports[0].find("运行已停止, 未完成: 0"), std::string::npos)
        << dialogs.reports[0];
}

// The slow MD5 checks keep three clips in preparation, so pausing, resuming and stopping all
// happen within one run that is still on. As above, the fault must be set before the base SetUp.
class PausingARun : public UploaderFrameTest {
  protected:
    void SetUp() override {
        // The backend takes its time with the MD5 checks: the run stays under way.
        faults = {"checkmd5=slow:15000"};
        UploaderFrameTest::SetUp();
    }
};

TEST_F(PausingARun, PauseTurnsToResumeReachesTheWorkersAndAStopStillEndsTheRun) {
    const fs::path folder = clips(3);
    open();
    chooseEverything(folder);
    gui::LiveControls* live = frame->live();
    EXPECT_FALSE(live->btnPause->IsEnabled()) << "nothing to pause before a run";
    EXPECT_EQ(utf8(live->btnPause->GetLabel()), "暂停");
    dialogs.answers = {true, true};
    click(frame->btnBeginUpload);
    pumpUntil([&] { return live->btnPause->IsEnabled(); }, "pause offered");
    // The pause button is offered before the workers have started. Waiting for their line in the
    // log makes sure that there is somebody to pause.
    pumpUntil([&] { return log().find("上传文件进程启动") != std::string::npos; },
              "upload workers at work", 30000);
    const auto progress = [&] { return utf8(frame->labelProgress->GetLabel()); };

    click(live->btnPause);
    EXPECT_EQ(utf8(live->btnPause->GetLabel()), "继续");
    EXPECT_TRUE(frame->controller().paused());
    // The controller's own state is not enough: the workers are separate processes and learn of
    // the pause through the shared queue store.
    EXPECT_TRUE(queues->store().paused()) << "the run's workers are told";
    // Pause and stop are two marks in the store; setting the one must leave the other alone.
    EXPECT_FALSE(queues->store().stopRequested());
    EXPECT_TRUE(live->btnStop->IsEnabled()) << "a paused run can be stopped";
    EXPECT_EQ(progress().rfind("已暂停, ", 0), 0u) << progress();
    EXPECT_NE(log().find("传输已暂停"), std::string::npos) << log();
    EXPECT_TRUE(
        saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window-paused.png"));

    // The same button resumes, and each place that showed the pause has to give it up: the label,
    // the controller, the store and the progress text.
    click(live->btnPause);
    EXPECT_EQ(utf8(live->btnPause->GetLabel()), "暂停");
    EXPECT_FALSE(frame->controller().paused());
    EXPECT_FALSE(queues->store().paused());
    EXPECT_EQ(progress().find("已暂停"), std::string::npos) << progress();
    EXPECT_NE(log().find("传输继续"), std::string::npos) << log();

    // Paused again, then stopped: the run ends as any stopped run, nothing failed.
    click(live->btnPause);
    ASSERT_TRUE(queues->store().paused());
    // Stopping lifts the pause and requests the stop in one go. A pause left in the store would
    // hold the workers back when they ought to end.
    click(live->btnStop);
    EXPECT_FALSE(live->btnPause->IsEnabled());
    EXPECT_EQ(utf8(live->btnPause->GetLabel()), "暂停");
    EXPECT_FALSE(queues->store().paused());
    EXPECT_TRUE(queues->store().stopRequested());
    EXPECT_EQ(progress().find("已暂停"), std::string::npos) << progress();
    pumpUntil([&] { return frame->controller().trans_status() == 2; },
              "the end of the paused run after the stop", 30000);
    EXPECT_FALSE(live->btnPause->IsEnabled());
    ASSERT_EQ(dialogs.notices.size(), 1u);
    EXPECT_EQ(dialogs.notices[0].title, "传输已停止");
    pumpUntil([&] { return !dialogs.reports.empty(); }, "the run report", 15000);
    // The line breaks make this match a whole line, so that the words cannot be found inside
    // another line of the report.
    EXPECT_NE(dialogs.reports[0].find("\n失败: 0\n"), std::string::npos) << dialogs.reports[0];
    // The three clips were still waiting for their MD5 checks, so all of them count as unfinished
    // and none as failed.
    EXPECT_NE(dialogs.reports[0].find("运行已停止, 未完成: 3"), std::string::npos)
        << dialogs.reports[0];
}

#ifdef _WIN32
// The pixels of `icon` that differ from `expected` by more than a rounding,
// out of those `expected` shows (alpha above half).
std::pair<int, int> differingPixels(const wxIcon& icon, const wxImage& expected) {
    // Read at the positions of the expected image, so the icon must have the same size; the caller
    // asks the window for exactly that size.
    wxImage shown = wxBitmap(icon).ConvertToImage();
    int differ = 0, opaque = 0;
    for (int y = 0; y < expected.GetHeight(); ++y)
        for (int x = 0; x < expected.GetWidth(); ++x) {
            // Pixels that are mostly transparent are left out, since their colour hardly shows and
            // may differ without meaning.
            if (expected.HasAlpha() && expected.GetAlpha(x, y) < 128) continue;
            ++opaque;
            const int d = std::abs(shown.GetRed(x, y) - expected.GetRed(x, y)) +
                          std::abs(shown.GetGreen(x, y) - expected.GetGreen(x, y)) +
                          std::abs(shown.GetBlue(x, y) - expected.GetBlue(x, y));
            // The differences of the three colours are added up. Off by 8 in each gives 24 and
            // still passes; 9, 8 and 8 give 25 and count as different.
            if (d > 24) ++differ;
        }
    return {differ, opaque};
}

TEST_F(UploaderFrameTest, TitleBarsAndTaskbarShowTheProgramIconFromTheExecutable) {
    // The icon file the executable's resource was compiled from, read apart.
    const wxString file = wxString::FromUTF8(QUEVRA_PROGRAM_ICON_FILE);
    std::vector<wxImage> images;
    // One icon file holds several images, so each is loaded by its index. Those above 64 pixels
    // are left out here and are covered by the count of icons below.
    for (int i = 0; i < wxImage::GetImageCount(file, wxBITMAP_TYPE_ICO); ++i) {
        wxImage image(file, wxBITMAP_TYPE_ICO, i);
        if (image.IsOk() && image.GetWidth() <= 64) images.push_back(image);
    }
    ASSERT_GE(images.size(), 3u) << "the icon file holds the small sizes";

    open();
    gui::RunReportDialog report(frame, "", false);
    gui::loginDialog login(nullptr, wxString::FromUTF8("短视频 Login"), config());
    const std::pair<const char*, wxTopLevelWindow*> windows[] = {
        {"main window", frame}, {"run report", &report}, {"login", &login}};
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        const wxIconBundle shown = window->GetIcons();
        // One more than the small sizes collected above, which accounts for the large image.
        ASSERT_GE(shown.GetIconCount(), images.size() + 1) << "every size, the large one too";
        for (const wxImage& expected : images) {
            const wxSize size(expected.GetWidth(), expected.GetHeight());
            // An exact size is asked for, because a scaled icon from another size would hide that
            // this one is missing.
            const wxIcon icon = shown.GetIconOfExactSize(size);
            ASSERT_TRUE(icon.IsOk()) << size.x << " px";
            const auto [differ, opaque] = differingPixels(icon, expected);
            // More than a quarter of the area must be visible, 64 pixels of a 16 by 16 icon. An
            // almost empty image would otherwise match anything.
            EXPECT_GT(opaque, size.x * size.y / 4);
            // Two in a hundred visible pixels may differ: with 256 of them, 5 pass and 6 do not.
            EXPECT_LE(differ, opaque / 50) << size.x << " px: " << differ << " of " << opaque;
        }
        // What the title bar and the taskbar take from the window.
        const auto hwnd = static_cast<HWND>(window->GetHWND());
        // Windows answers with the handle of the icon, or with 0 if the window has none of that
        // kind.
        EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0) << "title bar";
        EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0) << "taskbar";
    }
}

TEST_F(UploaderFrameTest, TheChosenFolderShowsWithBackslashes) {
    const fs::path folder = root() / platform::path_from_utf8("素材 一");
    fs::create_directories(folder);
    open();
    // A chooser (or a typed start) that hands the path with forward slashes.
    std::string forward = text(folder);
    // On Windows both forms name the same folder, so the chosen path is valid and only its
    // spelling differs from the expected one.
    std::replace(forward.begin(), forward.end(), '\\', '/');
    dialogs.folder = platform::path_from_utf8(forward);
    click(frame->btnBrowse);
    const std::string shown = utf8(frame->editFilePath->GetValue());
    EXPECT_EQ(shown, text(folder));
    EXPECT_EQ(shown.find('/'), std::string::npos) << shown;
    // The chooser opens there the next time, in the same form.
    click(frame->btnBrowse);
    // The recorder still hands out the path with forward slashes, so the form seen here comes from
    // the window and not from the chooser.
    EXPECT_EQ(dialogs.startedAt.back(), text(folder));
    // The window ready to start, as the README's Windows section shows it.
    pick(frame->dpdActivityName, 0);
    pick(frame->dpdAddress, 1);
    EXPECT_TRUE(saveScreenshot(frame, screenshotFolder(root() / "shots") / "main-window.png"));
}
#endif

} // namespace
} // namespace quevra::test
