#pragma once
// The program's icon in the title bar and the taskbar.

#include <wx/iconbndl.h>
#include <wx/toplevel.h>

namespace quevra::gui {

// The icon resource the Windows executable carries (src/app/windows), the one
// Explorer and the shortcuts show.
inline constexpr const char* kProgramIconResource = "AAA_PROGRAM_ICON";

// On Windows, the executable's icon in all its sizes (empty when the
// executable has none); elsewhere empty: the desktop entry names the icon.
wxIconBundle program_icons();

// Gives `window` the program's icon where there is one, instead of
// wxWidgets' default.
void use_program_icon(wxTopLevelWindow& window);

} // namespace quevra::gui
