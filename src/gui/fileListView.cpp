#include "gui/fileListView.h"

#include "gui/interfaceLanguage.h"
#include "gui/wxText.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>

namespace quevra::gui {

FileListView::FileListView(wxWindow* parent, const FileList& files)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL),
      files_(files) {
    // The columns of fixed texts are as wide as their widest text in the
    // language shown; names and reasons have room and are never complete.
    std::vector<wxString> stages;
    for (int s = 0; s <= static_cast<int>(FileStage::Failed); ++s)
        stages.push_back(T(FileList::stageText(static_cast<FileStage>(s))));
    AppendColumn(T("文件"), wxLIST_FORMAT_LEFT, fitting(T("文件"), {}, 220));
    AppendColumn(T("状态"), wxLIST_FORMAT_LEFT, fitting(T("状态"), stages, 0));
    AppendColumn(T("进度"), wxLIST_FORMAT_RIGHT, fitting(T("进度"), {"100%"}, 0));
    AppendColumn(T("速度"), wxLIST_FORMAT_RIGHT, fitting(T("速度"), {"9999.99 MB/s"}, 0));
    AppendColumn(T("原因"), wxLIST_FORMAT_LEFT, fitting(T("原因"), {}, 260));
}

int FileListView::fitting(const wxString& header, const std::vector<wxString>& cells,
                          int least) const {
    // GTK pads a cell and a header on both sides; the header also shows the
    // sort arrow's room.
    constexpr int kCellPadding = 16;
    constexpr int kHeaderPadding = 28;
    int width = std::max(least, GetTextExtent(header).x + kHeaderPadding);
    for (const wxString& cell : cells)
        width = std::max(width, GetTextExtent(cell).x + kCellPadding);
    return width;
}

void FileListView::refresh() {
    const long n = static_cast<long>(files_.rows().size());
    if (GetItemCount() != n) SetItemCount(n);
    if (n == 0) return;
    const long top = std::max(0L, GetTopItem());
    const long last = std::min(n - 1, top + GetCountPerPage() + 1);
    if (top <= last) RefreshItems(top, last);
}

wxString FileListView::OnGetItemText(long item, long column) const {
    const auto& rows = files_.rows();
    if (item < 0 || static_cast<std::size_t>(item) >= rows.size()) return {};
    const FileRow& r = rows[static_cast<std::size_t>(item)];
    switch (column) {
    case 0:
        return U(platform::utf8_of(platform::path_from_utf8(r.file).filename()));
    case 1:
        return T(FileList::stageText(r.stage));
    case 2:
        return U(FileList::percentText(r));
    case 3:
        return U(FileList::speedText(r));
    case 4:
        return U(r.reason);
    }
    return {};
}

} // namespace quevra::gui
