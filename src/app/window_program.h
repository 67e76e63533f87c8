// The window program, the same on every binding: the main window and the
// About box on the binding's controls, the event loop until the main window
// closes. Each binding's main makes its controls and desktop and calls this.
#pragma once
#include <functional>

#include "app/program_options.h"
#include "ui/controls.h"
#include "ui/desktop.h"

namespace corvalen {

// Runs the program; its exit code. `owner` tells the desktop which window
// its boxes and dialogs belong to, once the main window stands.
int RunWindowProgram(ui::ControlSet& controls, Desktop& desktop, const ProgramOptions& options,
                     const std::function<void(ui::Form& main_window)>& owner);

}  // namespace corvalen
