#pragma once
// The main window: selections, worker counts, the log and the status bar. A
// thin view over RunController, which owns the logic of a run; the monitors
// and the message pump reach this window only through posted calls.

#include "backend/backendConfig.h"
#include "core/fileList.h"
#include "core/queueService.h"
#include "core/runSession.h"
#include "core/run_controller.h"
#include "gui/dialogProvider.h"
#include "gui/fileListView.h"
#include "gui/liveControls.h"
#include "gui/loginDialog.h"
#include "gui/taskbarProgress.h"
#include "monitors/statusMonitors.h"
#include "platform/fileLock.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quevra::gui {

// What the window needs from the program around it.
struct FrameServices {
    QueueServer* queues = nullptr;
    backend::BackendConfig backend;
    std::filesystem::path settingsFile;     // handed to the workers
    std::filesystem::path workerExecutable; // started as --worker ROLE
    DialogProvider* dialogs = nullptr;
    std::filesystem::path desktop; // the working folder lies in it
    // Shows a folder (UTF-8) in the desktop's file manager; by default
    // through the toolkit's launcher.
    std::function<void(const std::string&)> openFolder;
};

class UploaderFrame : public wxFrame, public RunView {
  public:
    UploaderFrame(wxWindow* parent, FrameServices services, const wxString& title,
                  LoginUser loginUser, std::string jsonActivity, std::string tel,
                  wxDialog* loginWin);
    ~UploaderFrame() override;

    // RunView
    void setStatusText(int field, const std::string& text) override;
    void appendLog(const std::string& line) override;
    void clearLog() override;
    void setControlsEnabled(bool enabled) override;
    void runEnded() override;

    // The pump's post function (any thread): the message reaches LogMessage
    // on the GUI thread, in order, without the caller waiting.
    void postWorkerMessage(std::string msg);

    // Posted by the pump and the monitors.
    void LogMessage(const std::string& msg);
    void networkSpeed(const std::string& ignored);
    void updateCPUStatus(const std::string& text);

    // Handlers (public so tests can call them as the events would).
    void eventChangeActivityName(wxCommandEvent&);
    void eventBtnBrowse(wxCommandEvent&);
    void eventBtnBeginUpload(wxCommandEvent&);
    void checkThreadSetup(wxCommandEvent&);
    void eventOnExit(wxCloseEvent&);

    // Writes lines appended since the last flush into txtLog (normally done
    // once per burst by a posted call).
    void flushLog();

    const RunController& controller() const { return session_->controller(); }
    LiveControls* live() { return live_; }
    RunProcessLauncher& launcher() { return session_->launcher(); }
    std::int64_t activity_id() const { return activity_id_; }
    int create() const { return create_; }
    int up_loader() const { return up_loader_; }
    int cpuCount() const { return cpuCount_; }
    const std::filesystem::path& tmpPath() const { return tmpPath_; }
    bool monitorsLooping() const {
        return session_->pump().running() || net_.looping() || cpu_.looping();
    }
    // A watched run whose files are all done, waiting for new ones.
    bool watching() const { return watching_; }

    wxButton* btnSetup = nullptr;
    wxButton* btnBrowse = nullptr;
    wxButton* btnBeginUpload = nullptr;
    wxStaticText* labelBackgroundThreads = nullptr;
    wxTextCtrl* editBackgroundThreads = nullptr;
    wxStaticText* labelTransThreads = nullptr;
    wxTextCtrl* editTransThreads = nullptr;
    wxStaticText* labelActivityName = nullptr;
    wxComboBox* dpdActivityName = nullptr;
    wxStaticText* labelActivityID = nullptr;
    wxTextCtrl* editActivityID = nullptr;
    wxStaticText* labelAddress = nullptr;
    wxComboBox* dpdAddress = nullptr;
    wxStaticText* labelVideoType = nullptr;
    wxComboBox* dpdVideoType = nullptr;
    wxStaticText* labelRequire = nullptr;
    wxStaticText* labelFilePath = nullptr;
    wxTextCtrl* editFilePath = nullptr;
    wxStaticText* labelBlank = nullptr;
    wxCheckBox* checkBoxAutoRotate = nullptr;
    wxStyledTextCtrl* txtLog = nullptr;
    // Beside the log: the run's files, a summary with the time left, and the
    // retry of the files that failed.
    wxNotebook* notebook = nullptr;
    wxStaticText* labelRunSummary = nullptr;
    wxChoice* fileFilter = nullptr; // 全部 / 进行中 / 失败
    FileListView* fileListView = nullptr;
    wxButton* btnRetryFailed = nullptr;
    // Below both pages: the whole run's bytes and files, rate and time left.
    wxGauge* gaugeProgress = nullptr;
    wxStaticText* labelProgress = nullptr;

    const FileList& fileList() const { return fileList_; }
    // A run's files, all waiting (done by the run start).
    void listFiles(const std::vector<FileList::Listed>& files);
    // Runs the files of the last run that did not end safe again, with that
    // run's choices, without listing the folder.
    void retryFailed();
    // Starts a run with these parameters, as the start button does once its
    // checks passed; `retry`: of some files of the last run, whose other rows
    // stay in the list. The files appear once listed off the GUI thread.
    void startRun(const RunParams& run, bool retry = false);
    // A folder dropped on the window: taken as the upload folder unless a run
    // is under way or it is no folder.
    bool takeDroppedFolder(const wxString& path);
    // The pause button: pauses or resumes the run under way.
    void pauseRun(bool pause);

  private:
    LiveControls* live_ = nullptr;
    void InitUI();
    void createSelections(wxPanel* panel);
    void createLog();
    void layOut(wxPanel* panel);
    void bindEvents();
    void createStatusBar();
    void showActivityPrompt();
    void addFilesPage();
    void offerRememberedChoices();
    void rememberChoices();
    void acceptDroppedFolders(wxWindow* panel);
    void sizeStatusFields();
    RunParams runRequest() const;
    // The chosen media type as the backend knows it, whatever the language.
    std::string videoType() const;
    // The listing of a run's files has reached the window: the run goes on.
    void runListed(const RunParams& run, bool retry, const Expected<FolderListing>& listing,
                   const std::vector<FileList::Listed>& listed);
    void refreshFileList();
    // The start's last question: the whole choice, with the folder's media files.
    wxString choiceSummary() const;
    // Says at the end of a run how it went, outside the window too.
    void tellRunEnded();
    void keepControlsVisible(wxPanel* panel);
    static void showUnderscores(wxStyledTextCtrl* log);
    void initPhotorSetup();
    void setActivityID(const std::string& entry);
    void setAddress(std::int64_t activity_id);
    void browserFile(wxTextCtrl* target);
    // Ends what a run left behind: monitors, pump and the run's processes.
    void shutdownRun();
    // Takes the working folder's lock for a run, or says why it cannot.
    bool lockWorkingFolder();
    // Hands waiting worker messages to LogMessage for a few milliseconds at a
    // time, then lets the toolkit paint and take input before going on.
    void drainMessages();
    void drainAllMessages();

    FrameServices services_;
    LoginUser loginUser_;
    std::string json_activity_address_;
    std::string tel_;
    wxDialog* loginWin_;
    std::unique_ptr<RunSession> session_;

    std::int64_t activity_id_ = -1;
    std::vector<std::string> address_list_;
    std::vector<std::string> activity_list_;
    int cpuCount_ = 1;
    int create_ = 1;
    int up_loader_ = 2;
    std::filesystem::path tmpPath_;
    std::string previous_value_;

    monitors::RateHolder translateRate_;
    monitors::NetworkMonitor net_;
    monitors::CpuMonitor cpu_;

    std::mutex inboxMu_;
    std::deque<std::string> inbox_;
    bool drainScheduled_ = false; // guarded by inboxMu_
    wxTimer drainTimer_;

    // What the workers' messages changed is shown at most once per display
    // tick: the status fields, the log's new lines, the list and the gauge.
    void scheduleDisplay();
    wxTimer displayTimer_;
    std::string pendingLog_;
    std::map<int, wxString> pendingStatus_; // status field -> its new text
    bool handlingMessages_ = false;         // within a worker message
    bool shutDown_ = false;

    std::thread lister_; // lists a run's folder; joined before the next and at the end
    std::atomic<bool> listingCancelled_{false};
    FileList fileList_;
    bool fileListDirty_ = false;
    std::optional<RunParams> lastRun_;
    bool watching_ = false;
    TaskbarProgress taskbar_{this};
    std::optional<platform::FileLock> runLock_; // held while a run goes on
    std::filesystem::path stateFile_;           // the choices kept for the next start
    std::string lastFolder_;                    // where the chooser opens
};

} // namespace quevra::gui
