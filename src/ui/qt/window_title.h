// A window whose design gives it no title. Qt does not allow an empty one on
// X11: it puts the application's name in _NET_WM_NAME instead, so the window
// manager would show "Corvalen" on the progress window and the questions.
#pragma once

class QWidget;

namespace corvalen {

// Creates the native window if need be and empties its title there. Call it
// again should Qt set the title anew. Does nothing on other platforms.
void KeepTitleEmpty(QWidget* window);

}  // namespace corvalen
