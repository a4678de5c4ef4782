/*
 * Shows a list of files owned elsewhere through wxWidgets' virtual list, which asks
 * OnGetItemText() for the cells it draws. order() turns the filter and the sort column into row
 * indexes, and rowOf() maps a list item back through them for texts, tips and menus alike.
 * refresh() has to run after the file list changes, since the item count and the indexes are taken
 * only there. The FileList is held by reference and must outlive the control.
 */
#include "gui/fileListView.h"

#include "gui/interfaceLanguage.h"
#include "gui/wxText.h"
#include "platform/paths.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <algorithm>
#include <filesystem>

namespace quevra::gui {

FileListView::FileListView(wxWindow* parent, const FileList& files,
                           std::function<void(const std::string&)> openFolder)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL),
      files_(files), openFolder_(std::move(openFolder)) {
    // The columns of fixed texts are as wide as their widest text in the
    // language shown; names and reasons have room and are never complete.
    std::vector<wxString> stages;
    // Failed is taken as the highest stage value; a stage numbered above it would not be measured
    // here.
    for (int s = 0; s <= static_cast<int>(FileStage::Failed); ++s)
        stages.push_back(T(FileList::stageText(static_cast<FileStage>(s))));
    AppendColumn(T("文件"), wxLIST_FORMAT_LEFT, fitting(T("文件"), {}, 220));
    AppendColumn(T("状态"), wxLIST_FORMAT_LEFT, fitting(T("状态"), stages, 0));
    AppendColumn(T("进度"), wxLIST_FORMAT_RIGHT, fitting(T("进度"), {"100%"}, 0));
    AppendColumn(T("速度"), wxLIST_FORMAT_RIGHT, fitting(T("速度"), {"9999.99 MB/s"}, 0));
    AppendColumn(T("原因"), wxLIST_FORMAT_LEFT, fitting(T("原因"), {}, 260));

    // The generic list (GTK) draws its rows in its first child, created
    // before the header, which gets the pointer's events; a native one has
    // no child and gets them itself.
    rowsWindow_ = GetChildren().empty() ? static_cast<wxWindow*>(this) : GetChildren().front();
    rowsWindow_->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        e.Skip();
        tipAt(e.GetPosition());
    });
    Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) {
        // The cast needs FileColumn to number the columns in the order they are appended.
        if (e.GetColumn() >= 0) sortBy(static_cast<FileColumn>(e.GetColumn()));
    });
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
        if (auto menu = menuFor(e.GetIndex())) PopupMenu(menu.get());
    });
    // The two ids are the ends of a range, so they must stay adjacent for other commands not to
    // land in act().
    Bind(
        wxEVT_MENU, [this](wxCommandEvent& e) { act(e.GetId()); }, kOpenFolder, kCopyPath);
}

int FileListView::fitting(const wxString& header, const std::vector<wxString>& cells,
                          int least) const {
    // GTK pads a cell and a header on both sides; the header also shows the
    // sort arrow's room.
    constexpr int kCellPadding = 16;
    constexpr int kHeaderPadding = 28;
    // A header 32 wide asks for 60 and a cell 60 wide for 76, so here the cell decides unless
    // `least` is larger.
    int width = std::max(least, GetTextExtent(header).x + kHeaderPadding);
    for (const wxString& cell : cells)
        width = std::max(width, GetTextExtent(cell).x + kCellPadding);
    return width;
}

void FileListView::order() {
    // Unfiltered and unsorted, item n is row n, so no index list has to be built on each refresh.
    everyRow_ = filter_ == FileFilter::All && !sortBy_;
    if (everyRow_)
        shown_.clear();
    else
        shown_ = files_.shown(filter_, sortBy_, ascending_);
}

void FileListView::refresh() {
    order();
    const long n =
        everyRow_ ? static_cast<long>(files_.rows().size()) : static_cast<long>(shown_.size());
    if (GetItemCount() != n) SetItemCount(n);
    if (n == 0) return;
    const long top = std::max(0L, GetTopItem());
    // Reaches past the full rows of a page to take in one cut off at the bottom edge. With 50
    // items, top 40 and 20 per page, min(49, 61) gives 49.
    const long last = std::min(n - 1, top + GetCountPerPage() + 1);
    if (top <= last) RefreshItems(top, last);
}

void FileListView::setFilter(FileFilter filter) {
    filter_ = filter;
    // The same item number may now name another file, so the next move over a row has to set the
    // tip afresh.
    tipItem_ = -1;
    refresh();
}

void FileListView::sortBy(FileColumn column) {
    // The first click sorts ascending, a second one descending, and a click on another column
    // starts ascending again.
    ascending_ = sortBy_ == column ? !ascending_ : true;
    sortBy_ = column;
    ShowSortIndicator(static_cast<int>(column), ascending_);
    tipItem_ = -1;
    refresh();
}

const FileRow* FileListView::rowOf(long item) const {
    const auto& rows = files_.rows();
    if (item < 0) return nullptr;
    const auto i = static_cast<std::size_t>(item);
    if (everyRow_) return i < rows.size() ? &rows[i] : nullptr;
    // The index is checked against the rows as well, in case the file list became shorter after
    // order() ran.
    return i < shown_.size() && shown_[i] < rows.size() ? &rows[shown_[i]] : nullptr;
}

wxString FileListView::OnGetItemText(long item, long column) const {
    const FileRow* r = rowOf(item);
    if (!r) return {};
    switch (column) {
    case 0:
        return U(platform::utf8_of(platform::path_from_utf8(r->file).filename()));
    case 1:
        return T(FileList::stageText(r->stage));
    case 2:
        return U(FileList::percentText(*r));
    case 3:
        return U(FileList::speedText(*r));
    case 4:
        return U(r->reason);
    }
    return {};
}

void FileListView::tipAt(const wxPoint& where) {
    int flags = 0;
    const long item = HitTest(where, flags);
    if (item == tipItem_) return;
    tipItem_ = item;
    const FileRow* r = rowOf(item);
    if (r)
        rowsWindow_->SetToolTip(U(r->file));
    else
        rowsWindow_->UnsetToolTip();
}

std::unique_ptr<wxMenu> FileListView::menuFor(long item) {
    const FileRow* r = rowOf(item);
    if (!r) return nullptr;
    // The path is kept, not the item number, because a refresh may move the row while the menu is
    // open.
    menuFile_ = r->file;
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kOpenFolder, T("打开所在文件夹"));
    menu->Append(kCopyPath, T("复制路径"));
    return menu;
}

void FileListView::act(int command) {
    if (menuFile_.empty()) return;
    if (command == kOpenFolder) {
        if (openFolder_)
            openFolder_(platform::utf8_of(platform::path_from_utf8(menuFile_).parent_path()));
        return;
    }
    if (command != kCopyPath || !wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(U(menuFile_)));
    wxTheClipboard->Close();
}

} // namespace quevra::gui
