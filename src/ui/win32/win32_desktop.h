// The desktop on Windows itself: the system's message boxes (MessageBoxW),
// its open and save dialogs (GetOpenFileNameW, GetSaveFileNameW) and the
// user's browser (ShellExecuteW).
#pragma once
#include <string>
#include <vector>

#include "ui/desktop.h"

namespace corvalen {

class Win32Desktop : public Desktop {
 public:
  // `owner`: the window (an HWND) the boxes and dialogs belong to; none
  // before the main window stands.
  explicit Win32Desktop(void* owner = nullptr) : owner_(owner) {}
  void SetOwner(void* owner) { owner_ = owner; }

  MbResult ShowMessage(const MessageRequest& box) override;
  std::optional<std::string> OpenFileName(const std::string& filter, const std::string& initial_name) override;
  std::optional<std::string> SaveFileName(const std::string& filter, const std::string& initial_name) override;
  void OpenAddress(const std::string& url) override;

 private:
  std::optional<std::string> RunFileDialog(FileDialogKind kind, const std::string& filter,
                                           const std::string& initial_name);
  void* owner_;
};

// The system's filter for one "name (patterns)" entry: the name, then the
// patterns ("*.bin (*.bin)" gives "*.bin\0*.bin\0"), closed by a second
// '\0'. An entry without patterns in brackets is both.
std::wstring Win32Filter(const std::string& filter);

// The program's arguments (its name left out) as UTF-8, whatever the
// system's code page.
std::vector<std::string> ProgramArguments();

}  // namespace corvalen
