#pragma once
// The run's files in a virtual list: the control asks for the texts of the
// rows on screen only, so a run of thousands of files stays responsive. The
// rows can be filtered (all, in flight, failed) and ordered by a column; the
// full path shows under the pointer, and a row's menu opens its folder or
// copies its path.

#include "core/fileList.h"

#include <wx/listctrl.h>
#include <wx/menu.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quevra::gui {

class FileListView : public wxListCtrl {
  public:
    // `openFolder` shows a folder (UTF-8 path) in the desktop's file manager.
    FileListView(wxWindow* parent, const FileList& files,
                 std::function<void(const std::string&)> openFolder);

    // The rows changed: takes their number and redraws the rows on screen.
    void refresh();
    void setFilter(FileFilter filter);
    // Orders by `column`, or turns the order round when it already is.
    void sortBy(FileColumn column);

    // The row of the list's `item` (as shown), or nullptr.
    const FileRow* rowOf(long item) const;
    // The window under the rows (where the pointer moves and tips show).
    wxWindow* rowsWindow() const { return rowsWindow_; }
    // The menu of a row: "打开所在文件夹" and "复制路径" (what a right
    // click pops up); its commands act on that row.
    std::unique_ptr<wxMenu> menuFor(long item);
    static constexpr int kOpenFolder = wxID_HIGHEST + 101;
    static constexpr int kCopyPath = wxID_HIGHEST + 102;

  private:
    wxString OnGetItemText(long item, long column) const override;
    // The width that shows the header and each of `cells` whole, at least `least`.
    int fitting(const wxString& header, const std::vector<wxString>& cells, int least) const;
    void order();
    void tipAt(const wxPoint& where);
    void act(int command);

    const FileList& files_;
    std::function<void(const std::string&)> openFolder_;
    FileFilter filter_ = FileFilter::All;
    std::optional<FileColumn> sortBy_;
    bool ascending_ = true;
    // The rows shown, in order; empty while every row is shown as it comes.
    std::vector<std::size_t> shown_;
    bool everyRow_ = true;
    wxWindow* rowsWindow_ = nullptr;
    long tipItem_ = -1;
    std::string menuFile_; // the row whose menu was opened last
};

} // namespace quevra::gui
