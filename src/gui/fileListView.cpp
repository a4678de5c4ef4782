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
    AppendColumn(T("文件"), wxLIST_FORMAT_LEFT, 220);
    AppendColumn(T("状态"), wxLIST_FORMAT_LEFT, 90);
    AppendColumn(T("进度"), wxLIST_FORMAT_RIGHT, 55);
    AppendColumn(T("速度"), wxLIST_FORMAT_RIGHT, 85);
    AppendColumn(T("原因"), wxLIST_FORMAT_LEFT, 260);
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
