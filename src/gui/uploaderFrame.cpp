#include "gui/uploaderFrame.h"

#include "gui/interfaceLanguage.h"
#include "gui/programIcon.h"
#include "gui/wxText.h"

#include "backend/pointList.h"
#include "base/text.h"
#include "common/commonVar.h"
#include "common/diagnostics.h"
#include "core/compositeEntry.h"
#include "core/rememberedChoices.h"
#include "core/runFolder.h"
#include "core/runNotice.h"
#include "core/runRequest.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "utils/digits.h"

#include <wx/dnd.h>
#include <wx/filefn.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>

namespace quevra::gui {

namespace {

constexpr const char* kActivityPrompt = "请选择活动!";
// The media types as the backend knows them; the list shows their translations.
constexpr const char* kVideoTypes[] = {"正片", "片头", "片尾", "花絮", "音频"};
// The room GTK keeps around a status field's label, and the size grip that
// shares the last field.
constexpr int kStatusLabelMargin = 16;
constexpr int kSizeGripWidth = 20;
// The whole run's gauge counts per mille.
constexpr int kProgressRange = 1000;
constexpr const char* kSpeedTestSite = "https://www.speedtest.cn";
// Often enough to look live, seldom enough that a burst of thousands of
// messages is drawn a few times, not once per message.
constexpr int kDisplayTick_ms = 100;
constexpr const char* kExitDuringRun = "正在传输, 退出将中止本次传输。\n是否确认退出系统?";

// The workers report the folder's failure when they use it.
std::filesystem::path takeWorkingFolder(const std::filesystem::path& desktop) {
    if (desktop.empty()) return {};
    auto folder = prepare_working_folder(desktop);
    if (!folder) diag("cannot create the working folder: " + folder.error());
    return working_folder(desktop);
}

} // namespace

UploaderFrame::UploaderFrame(wxWindow* parent, FrameServices services, const wxString& title,
                             LoginUser loginUser, std::string jsonActivity, std::string tel,
                             wxDialog* loginWin)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(760, 667)),
      services_(std::move(services)), loginUser_(std::move(loginUser)),
      json_activity_address_(std::move(jsonActivity)), tel_(std::move(tel)), loginWin_(loginWin),
      net_(
          translateRate_, [this](const std::function<void()>& call) { CallAfter(call); },
          [this] { networkSpeed("upload,dowload"); }),
      cpu_([this](const std::function<void()>& call) { CallAfter(call); },
           [this](const std::string& text) { updateCPUStatus(text); }),
      drainTimer_(this), displayTimer_(this) {
    use_program_icon(*this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { drainMessages(); }, drainTimer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { flushLog(); }, displayTimer_.GetId());
    RunSession::Wiring wiring;
    wiring.post = [this](const std::function<void()>& call) { CallAfter(call); };
    wiring.deliver = [this](std::string msg) { postWorkerMessage(std::move(msg)); };
    wiring.afterMessages = [this](std::function<void()> end) {
        CallAfter([this, end = std::move(end)] {
            drainAllMessages();
            end();
        });
    };
    session_ = std::make_unique<RunSession>(*services_.queues, *this, services_.workerExecutable,
                                            std::move(wiring));
    if (!services_.settingsFile.empty())
        stateFile_ = remembered_choices_file(services_.settingsFile);
    cpuCount_ = static_cast<int>(platform::logical_processors());
    create_ = cpuCount_;
    up_loader_ = 2;
    tmpPath_ = takeWorkingFolder(services_.desktop);
    InitUI();
    Centre();
    wxFrame::Show(true);
}

UploaderFrame::~UploaderFrame() {
    shutdownRun();
}

void UploaderFrame::InitUI() {
    auto* panel = new wxPanel(this);
    createSelections(panel);
    live_ = new LiveControls(
        panel, services_.settingsFile,
        [this] {
            session_->controller().stopRun();
            refreshFileList();
        },
        [this](bool pause) { pauseRun(pause); });
    notebook = new wxNotebook(panel, wxID_ANY);
    createLog();
    layOut(panel);
    keepControlsVisible(panel);
    acceptDroppedFolders(panel);
    bindEvents();
    createStatusBar();
    initPhotorSetup();
    showActivityPrompt();
    offerRememberedChoices();
}

void UploaderFrame::createSelections(wxPanel* panel) {
    btnSetup = new wxButton(panel, wxID_ANY, T("设置"));
    btnBrowse = new wxButton(panel, wxID_ANY, T("浏览..."));
    btnBeginUpload = new wxButton(panel, wxID_ANY, T("开始传输..."));
    labelBackgroundThreads = new wxStaticText(panel, wxID_ANY, T("计算线程"));
    editBackgroundThreads = new wxTextCtrl(panel, wxID_ANY, wxString::Format("%d", create_));
    labelTransThreads = new wxStaticText(panel, wxID_ANY, T("上传线程"));
    editTransThreads = new wxTextCtrl(panel, wxID_ANY, wxString::Format("%d", up_loader_));
    labelActivityName = new wxStaticText(panel, wxID_ANY, T("活动名称"));
    dpdActivityName = new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
    labelActivityID = new wxStaticText(panel, wxID_ANY, T("活动ID"));
    editActivityID = new wxTextCtrl(panel, wxID_ANY);
    editActivityID->Disable();
    labelAddress = new wxStaticText(panel, wxID_ANY, T("地      点  "));
    dpdAddress = new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                nullptr, wxCB_DROPDOWN | wxCB_READONLY);
    labelVideoType = new wxStaticText(panel, wxID_ANY, T("视频类型"));
    wxArrayString types;
    for (const char* type : kVideoTypes)
        types.Add(T(type));
    dpdVideoType = new wxComboBox(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  types, wxCB_DROPDOWN | wxCB_READONLY);
    labelRequire =
        new wxStaticText(panel, wxID_ANY, T("视频要求     分辨率1080P, 单视频时长不超过60秒"));
    labelFilePath = new wxStaticText(panel, wxID_ANY, T("上传目录"));
    // Typed or pasted paths are taken too; the start checks the folder.
    editFilePath = new wxTextCtrl(panel, wxID_ANY);
    labelBlank = new wxStaticText(panel, wxID_ANY, wxString(' ', 16));
    checkBoxAutoRotate = new wxCheckBox(panel, wxID_ANY, T("自动校正视频方向(耗时耗电)"));
}

void UploaderFrame::createLog() {
    txtLog = new wxStyledTextCtrl(notebook, wxID_ANY);
    txtLog->SetCodePage(wxSTC_CP_UTF8);
    txtLog->StyleSetFont(wxSTC_STYLE_DEFAULT, wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    txtLog->StyleClearAll();
    txtLog->SetMarginWidth(1, 0);
    txtLog->SetWrapMode(wxSTC_WRAP_NONE);
    txtLog->SetUndoCollection(false); // a log is never undone; keeps appends cheap
    txtLog->SetLayoutCache(wxSTC_CACHE_PAGE);
    txtLog->SetReadOnly(true);
    showUnderscores(txtLog);
}

// One row per line of selections, the live controls, and the notebook taking
// the height left.
void UploaderFrame::layOut(wxPanel* panel) {
    const int all = wxALL;
    auto* stack = new wxBoxSizer(wxVERTICAL);
    auto row = [&](std::initializer_list<std::tuple<wxWindow*, int, bool>> items) {
        auto* r = new wxBoxSizer(wxHORIZONTAL);
        for (auto [w, proportion, expand] : items)
            r->Add(w, proportion, all | (expand ? wxEXPAND : 0), 5);
        return r;
    };
    auto line = [&] {
        auto* r = new wxBoxSizer(wxHORIZONTAL);
        r->Add(new wxStaticLine(panel), 1, all | wxEXPAND, 5);
        return r;
    };
    stack->Add(row({{labelBackgroundThreads, 0, true},
                    {editBackgroundThreads, 1, false},
                    {labelTransThreads, 0, false},
                    {editTransThreads, 1, false},
                    {btnSetup, 0, false}}),
               0, wxEXPAND | all, 5);
    stack->Add(line(), 0, wxEXPAND | all, 5);
    stack->Add(row({{labelActivityName, 0, true},
                    {dpdActivityName, 1, false},
                    {labelActivityID, 0, false},
                    {editActivityID, 1, false}}),
               0, wxEXPAND | all, 5);
    stack->Add(row({{labelAddress, 0, true},
                    {dpdAddress, 1, false},
                    {labelVideoType, 0, true},
                    {dpdVideoType, 1, false}}),
               0, wxEXPAND | all, 5);
    stack->Add(row({{labelRequire, 0, true}}), 0, wxEXPAND | all, 5);
    stack->Add(row({{labelFilePath, 0, true}, {editFilePath, 1, false}, {btnBrowse, 0, false}}), 0,
               wxEXPAND | all, 5);
    stack->Add(
        row({{labelBlank, 0, true}, {btnBeginUpload, 0, false}, {checkBoxAutoRotate, 0, true}}), 0,
        wxEXPAND | all, 5);
    stack->Add(live_, 0, wxEXPAND | all, 5);
    stack->Add(line(), 0, wxEXPAND | all, 5);
    addFilesPage();
    stack->Add(row({{notebook, 1, true}}), 1, wxEXPAND | all, 5);
    gaugeProgress =
        new wxGauge(panel, wxID_ANY, kProgressRange, wxDefaultPosition, wxSize(FromDIP(240), -1));
    // Its width comes from the row, so a new text needs no new layout.
    labelProgress = new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, wxST_NO_AUTORESIZE);
    auto* progress = new wxBoxSizer(wxHORIZONTAL);
    progress->Add(gaugeProgress, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    progress->Add(labelProgress, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    stack->Add(progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    panel->SetSizer(stack);
}

void UploaderFrame::bindEvents() {
    dpdActivityName->Bind(wxEVT_COMBOBOX, &UploaderFrame::eventChangeActivityName, this);
    btnBrowse->Bind(wxEVT_BUTTON, &UploaderFrame::eventBtnBrowse, this);
    btnBeginUpload->Bind(wxEVT_BUTTON, &UploaderFrame::eventBtnBeginUpload, this);
    btnSetup->Bind(wxEVT_BUTTON, &UploaderFrame::checkThreadSetup, this);
    Bind(wxEVT_CLOSE_WINDOW, &UploaderFrame::eventOnExit, this);
}

void UploaderFrame::createStatusBar() {
    CreateStatusBar(4);
    SetStatusText(T("传输状态："), 0);
    SetStatusText(T("文件状态："), 1);
    SetStatusText(T("网速测试：") + U(kSpeedTestSite), 2);
    SetStatusText(T("CPU："), 3);
    sizeStatusFields();
}

// No run can start until the user has picked an activity.
void UploaderFrame::showActivityPrompt() {
    editActivityID->Clear();
    dpdActivityName->Enable();
    dpdActivityName->SetEditable(false);
    dpdActivityName->SetValue(T(kActivityPrompt));
    previous_value_ = utf8(T(kActivityPrompt));
}

namespace {
// Picks the entry whose id part is `id`; false when there is none.
bool pickEntryById(wxComboBox* combo, const std::string& id) {
    for (unsigned i = 0; i < combo->GetCount(); ++i) {
        if (!same_id(entry_id_text(utf8(combo->GetString(i))), id)) continue;
        combo->SetSelection(static_cast<int>(i));
        return true;
    }
    return false;
}
} // namespace

// The last run's choices, as far as they still apply: an activity or point
// that is no longer offered is not chosen.
void UploaderFrame::offerRememberedChoices() {
    if (stateFile_.empty()) return;
    const RememberedChoices c = load_remembered_choices(stateFile_);
    if (c.create) {
        create_ = *c.create;
        editBackgroundThreads->SetValue(wxString::Format("%d", create_));
    }
    if (c.up_loader) {
        up_loader_ = *c.up_loader;
        editTransThreads->SetValue(wxString::Format("%d", up_loader_));
    }
    checkBoxAutoRotate->SetValue(c.autoRotate);
    if (c.activity.empty() || !pickEntryById(dpdActivityName, c.activity)) return;
    wxCommandEvent picked(wxEVT_COMBOBOX, dpdActivityName->GetId());
    eventChangeActivityName(picked);
    if (!c.point.empty()) pickEntryById(dpdAddress, c.point);
    if (!c.videoType.empty()) dpdVideoType->SetStringSelection(T(c.videoType.c_str()));
    editFilePath->SetValue(U(c.folder));
    lastFolder_ = c.folder;
}

void UploaderFrame::rememberChoices() {
    if (stateFile_.empty()) return;
    RememberedChoices c;
    c.tel = tel_;
    c.activity = utf8(editActivityID->GetValue());
    c.point = entry_id_text(utf8(dpdAddress->GetValue()));
    c.videoType = videoType();
    c.folder = utf8(editFilePath->GetValue());
    c.create = create_;
    c.up_loader = up_loader_;
    c.autoRotate = checkBoxAutoRotate->IsChecked();
    if (auto saved = save_remembered_choices(stateFile_, c); !saved)
        diag("cannot keep the choices for the next start: " + saved.error());
}

// The counts, the throughput and the CPU load are what a user watches: their
// fields are as wide as their widest texts, the current file takes the rest.
void UploaderFrame::sizeStatusFields() {
    wxStatusBar* bar = GetStatusBar();
    const auto width = [bar](std::initializer_list<wxString> texts) {
        int widest = 0;
        for (const wxString& t : texts)
            widest = std::max(widest, bar->GetTextExtent(t).x);
        return widest + kStatusLabelMargin;
    };
    const int widths[] = {
        width({T("传输状态：") + "9999/9999"}),
        -1,
        width({T("网速测试：") + U(kSpeedTestSite), U(monitors::widest_throughput_text())}),
        width({T("CPU：") + "100.0%"}) + kSizeGripWidth,
    };
    SetStatusWidths(4, widths);
}

// The log stays the first page, as it was the whole view; the files of the
// run are one click away.
void UploaderFrame::addFilesPage() {
    auto* page = new wxPanel(notebook);
    labelRunSummary = new wxStaticText(page, wxID_ANY, wxEmptyString);
    auto openFolder = services_.openFolder;
    if (!openFolder)
        openFolder = [](const std::string& folder) {
            if (!wxLaunchDefaultApplication(U(folder))) diag("cannot open the folder " + folder);
        };
    fileListView = new FileListView(page, fileList_, std::move(openFolder));
    // In the order of FileFilter.
    wxArrayString filters;
    for (const char* f : {"全部", "进行中", "失败"})
        filters.Add(T(f));
    fileFilter = new wxChoice(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, filters);
    fileFilter->SetSelection(0);
    fileFilter->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        fileListView->setFilter(static_cast<FileFilter>(e.GetSelection()));
    });
    btnRetryFailed = new wxButton(page, wxID_ANY, T("重传失败文件"));
    btnRetryFailed->Disable();
    btnRetryFailed->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { retryFailed(); });
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(labelRunSummary, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(fileFilter, 0, wxALL, 5);
    top->Add(btnRetryFailed, 0, wxALL, 5);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 0, wxEXPAND);
    sizer->Add(fileListView, 1, wxEXPAND);
    page->SetSizer(sizer);
    notebook->AddPage(txtLog, T("日志"), true);
    notebook->AddPage(page, T("文件"));
}

// Below the size the rows need, GTK would cut off the start button and the
// log; the log keeps a few lines.
void UploaderFrame::keepControlsVisible(wxPanel* panel) {
    txtLog->SetMinSize(wxSize(-1, 5 * txtLog->TextHeight(0)));
    notebook->SetMinSize(wxSize(-1, 8 * txtLog->TextHeight(0)));
    panel->Layout();
    SetMinClientSize(panel->GetSizer()->GetMinSize());
}

// Scintilla makes a line as tall as the font's ascent and descent, and the
// underscore of CJK fonts sits below that descent: without the extra room
// "赛道_024.mp4" reads "赛道 024.mp4".
void UploaderFrame::showUnderscores(wxStyledTextCtrl* log) {
    log->SetExtraDescent(2);
}

void UploaderFrame::initPhotorSetup() {
    auto activities = offeredActivities(json_activity_address_);
    if (!activities) {
        services_.dialogs->message(T("未发现活动列表!"));
        return;
    }
    activity_list_.clear();
    wxArrayString entries;
    for (const auto& a : *activities) {
        activity_list_.push_back(compose_entry(a.title, a.id_text));
        entries.Add(U(activity_list_.back()));
    }
    dpdActivityName->Set(entries);
}

void UploaderFrame::eventChangeActivityName(wxCommandEvent&) {
    const std::string text = utf8(dpdActivityName->GetValue());
    if (text == previous_value_) return;
    previous_value_ = text;
    dpdAddress->Clear();
    dpdAddress->SetValue(wxEmptyString);
    setActivityID(text);
    setAddress(activity_id_);
    dpdVideoType->SetValue(T(kVideoTypes[0]));
    dpdAddress->SetSelection(wxNOT_FOUND);
    dpdAddress->SetValue(wxEmptyString);
    editFilePath->Clear();
}

void UploaderFrame::setActivityID(const std::string& entry) {
    editActivityID->Clear();
    if (entry.find(ENTRY_SEPARATOR) == std::string::npos) return;
    editActivityID->SetValue(U(entry_id_text(entry)));
    activity_id_ = entry_id(entry).value_or(-1);
}

void UploaderFrame::setAddress(std::int64_t activity_id) {
    dpdAddress->Clear();
    dpdAddress->SetValue(wxEmptyString);
    address_list_.clear();
    // Blocks the window until the answer or the transport's time limit.
    const backend::PointListReading reading =
        backend::readPointList(services_.backend, activity_id);
    wxArrayString entries;
    for (const auto& p : reading.points) {
        address_list_.push_back(compose_entry(p.name, p.id_text));
        entries.Add(U(address_list_.back()));
    }
    if (!entries.empty()) dpdAddress->Set(entries);
    if (!reading.complete) services_.dialogs->message(T("获取地点信息失败!"));
}

void UploaderFrame::eventBtnBrowse(wxCommandEvent&) {
    browserFile(editFilePath);
}

void UploaderFrame::browserFile(wxTextCtrl* target) {
    // The chooser opens where the user last was, not at "Recent".
    wxString startAt = target->GetValue();
    if (startAt.empty() || !wxDirExists(startAt)) startAt = U(lastFolder_);
    auto chosen = services_.dialogs->chooseFolder(this, T("选择文件夹"), startAt);
    if (!chosen) {
        target->Clear();
        return;
    }
#ifdef _WIN32
    chosen->Replace("/", "\\");
#endif
    target->SetValue(*chosen);
    lastFolder_ = utf8(*chosen);
}

namespace {
// A folder dropped anywhere on the window becomes the upload folder.
class FolderDropTarget : public wxFileDropTarget {
  public:
    explicit FolderDropTarget(std::function<bool(const wxString&)> take) : take_(std::move(take)) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        return names.size() == 1 && take_(names[0]);
    }

  private:
    std::function<bool(const wxString&)> take_;
};
} // namespace

bool UploaderFrame::takeDroppedFolder(const wxString& path) {
    if (!editFilePath->IsEditable() || session_->controller().trans_status() == 1) return false;
    if (!wxDirExists(path)) return false;
    editFilePath->SetValue(path);
    lastFolder_ = utf8(path);
    return true;
}

void UploaderFrame::acceptDroppedFolders(wxWindow* panel) {
    for (wxWindow* w :
         {panel, static_cast<wxWindow*>(editFilePath), static_cast<wxWindow*>(notebook)})
        w->SetDropTarget(
            new FolderDropTarget([this](const wxString& path) { return takeDroppedFolder(path); }));
}

void UploaderFrame::checkThreadSetup(wxCommandEvent&) {
    const std::string background(trim(utf8(editBackgroundThreads->GetValue())));
    const std::string trans(trim(utf8(editTransThreads->GetValue())));
    const auto create = decimal_value(background);
    const auto up_loader = decimal_value(trans);
    if (!create || !up_loader) return services_.dialogs->message(T("线程数必须是数字!"));
    if (*up_loader == 0 || *create == 0) return services_.dialogs->message(T("线程数必须大于0!"));
    // More workers than an int can count is no useful setting; keep the largest.
    constexpr std::int64_t most = 1 << 20;
    up_loader_ = static_cast<int>(std::min(*up_loader, most));
    create_ = static_cast<int>(std::min(*create, most));
    rememberChoices();
    services_.dialogs->message(T("线程数设置成功!"));
}

void UploaderFrame::eventBtnBeginUpload(wxCommandEvent&) {
    DialogProvider& dialogs = *services_.dialogs;
    if (editActivityID->GetValue().empty()) return dialogs.message(T("请选择活动"));
    if (dpdAddress->GetValue().empty()) return dialogs.message(T("地点不能为空!"));
    if (trim(utf8(editFilePath->GetValue())).empty()) return dialogs.message(T("请选择上传目录!"));
    if (dpdVideoType->GetValue().empty()) return dialogs.message(T("请选择视频类型!"));
    const std::string folder = utf8(editFilePath->GetValue());
    if (auto usable = check_run_folder(folder); !usable) {
        diag("run not started: " + usable.error());
        return dialogs.message(T("无法读取上传目录: ") + U(folder));
    }
    if (auto problem = live_->problem()) return dialogs.message(*problem);
    // Said before the user is asked to confirm a run that could not start.
    if (!lockWorkingFolder()) return;
    if (!dialogs.confirm(T("是否确认开始上传?"), T("提示")) ||
        !dialogs.confirm(choiceSummary(), T("活动确认"))) {
        runLock_.reset();
        return;
    }

    rememberChoices();
    startRun(runRequest());
}

wxString UploaderFrame::choiceSummary() const {
    const std::string folder = utf8(editFilePath->GetValue());
    // One listing of the folder's names, while the user reads the question.
    const auto listing = list_run_folder(folder);
    const wxString count = listing ? wxString::Format("%zu", listing->media.size()) : "?";
    return T("活动名称: ") + U(entry_name(utf8(dpdActivityName->GetValue()))) + "\n" + T("地点: ") +
           U(entry_name(utf8(dpdAddress->GetValue()))) + "\n" + T("视频类型: ") +
           dpdVideoType->GetValue() + "\n" + T("上传目录: ") + U(folder) + "\n" +
           T("媒体文件数: ") + count;
}

std::string UploaderFrame::videoType() const {
    const wxString shown = dpdVideoType->GetValue();
    for (const char* type : kVideoTypes)
        if (T(type) == shown) return type;
    return utf8(shown);
}

RunParams UploaderFrame::runRequest() const {
    RunChoices choices;
    choices.folder = utf8(editFilePath->GetValue());
    choices.activity_id = activity_id_;
    choices.point = entry_id(utf8(dpdAddress->GetValue())).value_or(0);
    choices.video_type = videoType();
    choices.create = create_;
    choices.up_loader = up_loader_;
    choices.autoRotate = checkBoxAutoRotate->IsChecked();
    live_->applyTo(choices);
    const RunContext context{
        services_.queues->address(), services_.settingsFile, loginUser_, tel_, tmpPath_, cpuCount_};
    return run_request(context, choices);
}

bool UploaderFrame::lockWorkingFolder() {
    if (runLock_) return true;
    auto oneRun = lock_working_folder(tmpPath_);
    if (!oneRun) {
        diag("run not started: " + oneRun.error().why);
        // The text below the window is Chinese; the user's language is said here.
        constexpr std::string_view cannot = "无法锁定工作目录: ";
        std::string detail = oneRun.error().why;
        if (detail.starts_with(cannot)) detail.erase(0, cannot.size());
        services_.dialogs->message(oneRun.error().busy
                                       ? T("另一个传输正在使用工作目录 ") +
                                             U(platform::utf8_of(tmpPath_)) +
                                             T(", 同一时间只能运行一个传输, 请等它结束后再开始")
                                       : T(std::string(cannot).c_str()) + U(detail));
        return false;
    }
    runLock_ = std::move(*oneRun);
    return true;
}

void UploaderFrame::startRun(const RunParams& run, bool retry) {
    // Held until the run ends: another run on the working folder (a second
    // window, a headless run) is refused before anything starts.
    if (!lockWorkingFolder()) return;
    Freeze();
    // disableAll thaws; the queues are emptied before the pump starts, so
    // nothing of an earlier run reaches LogMessage.
    session_->beginRun();
    btnRetryFailed->Disable();
    // Nothing to stop or pause before the scanner runs.
    live_->offerRunControls(false);
    lastRun_ = run;
    // Listing a folder of thousands of files and reading their sizes takes
    // long enough to stall the window: it is done on a thread of its own, and
    // the run goes on when the listing reaches the window.
    if (lister_.joinable()) lister_.join();
    listingCancelled_ = false;
    lister_ = std::thread([this, run, retry] {
        auto listing = RunSession::listFiles(run);
        std::vector<FileList::Listed> listed;
        if (listing) listed = FileList::sized(listing->mediaPaths());
        if (listingCancelled_) return;
        CallAfter([this, run, retry, listing = std::move(listing), listed = std::move(listed)] {
            runListed(run, retry, listing, listed);
        });
    });
}

void UploaderFrame::runListed(const RunParams& run, bool retry,
                              const Expected<FolderListing>& listing,
                              const std::vector<FileList::Listed>& listed) {
    if (shutDown_) return;
    session_->listed(listing);
    if (retry)
        fileList_.retry(listed);
    else
        fileList_.begin(listed);
    refreshFileList();
    live_->offerRunControls(session_->controller().trans_status() == 1);
    net_.start();
    cpu_.start();
    // A scanner that cannot start is said in the log and the report.
    (void)session_->startScanner(run);
}

void UploaderFrame::retryFailed() {
    if (!lastRun_ || session_->controller().trans_status() == 1) return;
    const std::vector<std::string> files = fileList_.unsafeFiles();
    if (files.empty()) return;
    // The same run again, for these files only: the folder is not listed.
    RunParams run = *lastRun_;
    run.files = files;
    // These files only: a watched folder is not watched again by the retry.
    run.watch = false;
    startRun(run, true);
}

void UploaderFrame::pauseRun(bool pause) {
    RunController& run = session_->controller();
    if (pause)
        run.pauseRun();
    else
        run.resumeRun();
    live_->showPaused(run.paused());
    // The log line the controller wrote, and the progress line that says it.
    flushLog();
    refreshFileList();
}

void UploaderFrame::listFiles(const std::vector<FileList::Listed>& files) {
    fileList_.begin(files);
    refreshFileList();
}

void UploaderFrame::refreshFileList() {
    fileListDirty_ = false;
    fileListView->refresh();
    const auto tr = [](const char* original) { return utf8(T(original)); };
    const auto now = FileList::Clock::now();
    const wxString summary = U(fileList_.summary(now, tr));
    if (labelRunSummary->GetLabel() != summary) labelRunSummary->SetLabel(summary);
    const FileList::Progress progress = fileList_.progress(now);
    const RunController& run = session_->controller();
    // A watched run whose files are done waits for more: it says so rather
    // than look finished.
    watching_ = lastRun_ && lastRun_->watch && run.trans_status() == 1 && !run.stopping() &&
                progress.filesDone == progress.files;
    wxString text;
    auto state = TaskbarProgress::State::Running;
    if (watching_) {
        gaugeProgress->Pulse();
        text =
            U(FileList::watchingText(lastRun_->pathList.front().file_path, fileList_.safe(), tr));
        state = TaskbarProgress::State::Waiting;
    } else {
        gaugeProgress->SetValue(progress.perMille());
        text = U(FileList::progressText(progress, tr));
    }
    // A paused run says so first: its rate and time left are those before
    // the pause.
    if (run.paused()) {
        text = T("已暂停, ") + text;
        state = TaskbarProgress::State::Paused;
    }
    if (run.trans_status() == 1) taskbar_.show(progress.perMille(), state);
    if (labelProgress->GetLabel() != text) labelProgress->SetLabel(text);
}

void UploaderFrame::postWorkerMessage(std::string msg) {
    bool schedule = false;
    {
        std::lock_guard lock(inboxMu_);
        inbox_.push_back(std::move(msg));
        schedule = !drainScheduled_;
        drainScheduled_ = true;
    }
    if (schedule) CallAfter([this] { drainMessages(); });
}

void UploaderFrame::drainMessages() {
    // One posted call per message would keep the event loop busy with a
    // burst of thousands and starve painting and input; a share of 8 ms per
    // turn keeps the window responsive.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(8);
    while (true) {
        std::string msg;
        {
            std::lock_guard lock(inboxMu_);
            if (inbox_.empty()) {
                drainScheduled_ = false;
                break;
            }
            msg = std::move(inbox_.front());
            inbox_.pop_front();
        }
        LogMessage(msg);
        if (Clock::now() >= deadline) {
            scheduleDisplay();
            // A timer comes back through the toolkit's own loop, after it has
            // painted and handled input.
            drainTimer_.StartOnce(1);
            return;
        }
    }
    scheduleDisplay();
}

void UploaderFrame::scheduleDisplay() {
    if (!displayTimer_.IsRunning()) displayTimer_.StartOnce(kDisplayTick_ms);
}

void UploaderFrame::drainAllMessages() {
    for (;;) {
        std::string msg;
        {
            std::lock_guard lock(inboxMu_);
            if (inbox_.empty()) break;
            msg = std::move(inbox_.front());
            inbox_.pop_front();
        }
        LogMessage(msg);
    }
    flushLog();
}

void UploaderFrame::LogMessage(const std::string& msg) {
    if (fileList_.observe(msg, FileList::Clock::now())) fileListDirty_ = true;
    handlingMessages_ = true;
    session_->controller().LogMessage(msg);
    handlingMessages_ = false;
}

namespace {
// The run's status texts begin with their Chinese label, which is shown in
// the window's language.
wxString statusShown(const std::string& text) {
    for (std::string_view label : {"传输状态：", "文件状态：", "CPU："})
        if (text.starts_with(label))
            return T(std::string(label).c_str()) + U(text.substr(label.size()));
    return U(text);
}
} // namespace

void UploaderFrame::networkSpeed(const std::string&) {
    SetStatusText(U(monitors::throughput_text(translateRate_.load())), 2);
    // Once a second: the gauge of a watched run keeps moving while it waits.
    if (watching_) gaugeProgress->Pulse();
}

void UploaderFrame::updateCPUStatus(const std::string& text) {
    SetStatusText(statusShown(text), 3);
}

void UploaderFrame::setStatusText(int field, const std::string& text) {
    // Progress messages come many times a second, and the status bar measures
    // and draws a field's text at once each time it is set: what messages
    // set is shown once per display tick, with the field's last text.
    const wxString t = statusShown(text);
    if (handlingMessages_) {
        pendingStatus_[field] = t;
        scheduleDisplay();
        return;
    }
    pendingStatus_.erase(field);
    if (GetStatusBar()->GetStatusText(field) != t) SetStatusText(t, field);
}

void UploaderFrame::appendLog(const std::string& line) {
    // Lines of many messages are written together: one append and one
    // redraw per display tick.
    pendingLog_ += line;
    scheduleDisplay();
}

void UploaderFrame::flushLog() {
    displayTimer_.Stop();
    for (const auto& [field, text] : pendingStatus_)
        if (GetStatusBar()->GetStatusText(field) != text) SetStatusText(text, field);
    pendingStatus_.clear();
    // The list of files is redrawn with the log.
    if (fileListDirty_) refreshFileList();
    if (pendingLog_.empty()) return;
    const wxString text = U(pendingLog_);
    pendingLog_.clear();
    txtLog->Freeze();
    txtLog->SetReadOnly(false);
    txtLog->AppendText(text);
    txtLog->SetReadOnly(true);
    txtLog->Thaw();
    txtLog->ScrollToLine(txtLog->GetLineCount());
}

void UploaderFrame::clearLog() {
    pendingLog_.clear();
    txtLog->SetReadOnly(false);
    txtLog->ClearAll();
    txtLog->SetReadOnly(true);
}

void UploaderFrame::setControlsEnabled(bool enabled) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{btnSetup, editBackgroundThreads,
                                                        editTransThreads, btnBeginUpload, btnBrowse,
                                                        dpdAddress, dpdVideoType, dpdActivityName})
        w->Enable(enabled);
    // The folder stays readable and can be copied, not changed.
    editFilePath->SetEditable(enabled);
    if (!enabled && IsFrozen()) Thaw();
    checkBoxAutoRotate->Enable(enabled);
    live_->setRunning(!enabled);
}

void UploaderFrame::runEnded() {
    runLock_.reset();
    net_.stop();
    cpu_.stop();
    session_->pump().stop();
    fileList_.finish(session_->controller().report());
    refreshFileList();
    const bool retry = !fileList_.unsafeFiles().empty() && lastRun_;
    btnRetryFailed->Enable(retry);
    tellRunEnded();
    // After the end actions have run, so the window is unlocked behind it.
    CallAfter([this, retry] {
        if (services_.dialogs->runReport(U(session_->controller().report().text()), retry))
            retryFailed();
    });
}

void UploaderFrame::tellRunEnded() {
    const auto tr = [](const char* original) { return utf8(T(original)); };
    const RunNotice notice = run_notice(session_->controller().report(), tr);
    taskbar_.ended(notice.problem);
    services_.dialogs->notice(this, U(notice.title), U(notice.text), notice.problem);
    // A photographer who went on with other work: the taskbar entry flashes
    // (until the window is in front again when something went wrong).
    if (!IsActive())
        RequestUserAttention(notice.problem ? wxUSER_ATTENTION_ERROR : wxUSER_ATTENTION_INFO);
}

void UploaderFrame::eventOnExit(wxCloseEvent& event) {
    const bool running = session_->controller().trans_status() == 1;
    const wxString question = running ? T(kExitDuringRun) : T("是否确认退出系统?");
    if (!services_.dialogs->confirm(question, T("提示"))) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    shutdownRun();
    if (loginWin_) {
        loginWin_->Destroy();
        loginWin_ = nullptr;
    }
    Destroy();
}

void UploaderFrame::shutdownRun() {
    if (shutDown_) return;
    shutDown_ = true;
    displayTimer_.Stop();
    // No lost worker is replaced from here on, and none is reported to us;
    // the run's processes end with the window.
    listingCancelled_ = true;
    if (lister_.joinable()) lister_.join();
    session_->end();
    runLock_.reset();
    drainTimer_.Stop();
    net_.shutdown();
    cpu_.shutdown();
}

} // namespace quevra::gui
