#pragma once
// The run's files in a virtual list: the control asks for the texts of the
// rows on screen only, so a run of thousands of files stays responsive.

#include "core/fileList.h"

#include <wx/listctrl.h>

#include <vector>

namespace quevra::gui {

class FileListView : public wxListCtrl {
  public:
    FileListView(wxWindow* parent, const FileList& files);

    // The rows changed: takes their number and redraws the rows on screen.
    void refresh();

  private:
    wxString OnGetItemText(long item, long column) const override;
    // The width that shows the header and each of `cells` whole, at least `least`.
    int fitting(const wxString& header, const std::vector<wxString>& cells, int least) const;

    const FileList& files_;
};

} // namespace quevra::gui
