#include "gui/programIcon.h"

#include <wx/log.h>

namespace quevra::gui {

wxIconBundle program_icons() {
#ifdef __WXMSW__
    // A missing resource is no error worth a box: the window keeps the default.
    wxLogNull quiet;
    return wxIconBundle(kProgramIconResource, nullptr);
#else
    return {};
#endif
}

void use_program_icon(wxTopLevelWindow& window) {
    const wxIconBundle icons = program_icons();
    if (!icons.IsEmpty()) window.SetIcons(icons);
}

} // namespace quevra::gui
