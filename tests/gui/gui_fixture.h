#pragma once
// What the window tests share: a stand-in with the uploader's settings file
// pointing at it, HOME in a temporary folder, scripted answers to every
// dialog, and a way to let the event loop run until something happened.

#include "backend/backendConfig.h"
#include "gui/dialogProvider.h"
#include "platform/paths.h"
#include "support/standin_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/image.h>
#include <wx/window.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quevra::test {

// Answers the windows' boxes from the test's script and records what they asked.
class ScriptedDialogs : public gui::DialogProvider {
  public:
    void message(const wxString& text) override {
        messages.push_back(std::string(text.utf8_str()));
    }
    bool confirm(const wxString& text, const wxString& caption) override {
        confirmations.push_back({std::string(text.utf8_str()), std::string(caption.utf8_str())});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected confirmation: " << confirmations.back().first;
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    std::optional<wxString> chooseFolder(wxWindow*, const wxString& prompt,
                                         const wxString& startAt) override {
        prompts.push_back(std::string(prompt.utf8_str()));
        startedAt.push_back(std::string(startAt.utf8_str()));
        if (!folder) return std::nullopt;
        return wxString::FromUTF8(platform::utf8_of(*folder));
    }
    bool runReport(const wxString& text, bool offerRetry) override {
        reports.push_back(std::string(text.utf8_str()));
        retryOffered.push_back(offerRetry);
        return offerRetry && retryFromReport;
    }
    struct Notice {
        std::string title, text;
        bool problem = false;
    };
    void notice(wxWindow*, const wxString& title, const wxString& text, bool problem) override {
        notices.push_back({std::string(title.utf8_str()), std::string(text.utf8_str()), problem});
    }

    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> confirmations; // text, caption
    std::vector<std::string> prompts;
    std::vector<std::string> startedAt;          // where each chooser opened
    std::vector<std::string> reports;            // run reports shown
    std::vector<bool> retryOffered;              // per report: "重传失败文件" offered
    std::vector<Notice> notices;                 // desktop notices, in order
    bool retryFromReport = false;                // choose it when offered
    std::deque<bool> answers;                    // Yes/No, in order
    std::optional<std::filesystem::path> folder; // nullopt: cancel
};

class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the stand-in with these faults and writes the uploader's settings.
    void startStandin(const std::vector<std::string>& faults = {});
    // Switches a fault of the running stand-in ("activity", "short").
    void setFault(const std::string& endpoint, const std::string& kind);

    backend::BackendConfig config() const;
    std::filesystem::path settingsFile() const { return root_ / "settings.conf"; }
    const std::filesystem::path& root() const { return root_; }
    std::string requestLog() const;

    StandinProcess standin;
    ScriptedDialogs dialogs;

  private:
    const TempFolder folder_{"quevra-gui"};
    const std::filesystem::path root_ = folder_.path();
    std::string saved_home_;
};

// Runs the event loop until `done` holds or `limit_ms` passed (then the test
// fails with `what`). A deadline against hanging, not a speed check.
bool pumpUntil(const std::function<bool()>& done, const std::string& what, long limit_ms = 60000);
// Lets the events already queued run.
void pumpPending();

// Presses a button as a user would: only when it is enabled.
void click(wxWindow* button);
// Picks an entry of a combo box's list as a user would.
void pick(wxComboBox* combo, int index);

// The window as it is on the screen (no image when nothing was captured).
wxImage capture(wxWindow* window);
// PNG of the window as it is on the screen; false when nothing was captured.
bool saveScreenshot(wxWindow* window, const std::filesystem::path& file);
// Where screenshots go: $QUEVRA_SCREENSHOTS when set, else `fallback`.
std::filesystem::path screenshotFolder(const std::filesystem::path& fallback);

std::string utf8(const wxString& s);
// A file name as the window shows it (UTF-8; not the ANSI code page, as
// std::filesystem's narrow names are on Windows).
std::string text(const std::filesystem::path& p);

} // namespace quevra::test
