#include "ui/win32/win32_desktop.h"

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <vector>

#include "win32/text.h"

namespace corvalen {

using win32::Narrow;
using win32::Widen;

std::wstring Win32Filter(const std::string& filter) {
  std::string name = filter, patterns = filter;
  const size_t open = filter.rfind(" (");
  if (open != std::string::npos && !filter.empty() && filter.back() == ')') {
    name = filter.substr(0, open);
    patterns = filter.substr(open + 2, filter.size() - open - 3);
  }
  // Patterns in a filter entry are separated by ';', not blanks.
  for (char& c : patterns) {
    if (c == ' ') c = ';';
  }
  std::wstring out = Widen(name);
  out.push_back(L'\0');
  out += Widen(patterns);
  out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

MbResult Win32Desktop::ShowMessage(const MessageRequest& box) {
  // The system's reason, where there is one, under the text.
  std::string text = box.text;
  if (!box.details.empty()) text += "\n\n" + box.details;
  UINT flags = box.buttons == MbButtons::kOkCancel ? MB_OKCANCEL : MB_OK;
  if (box.icon == MbIcon::kQuestion) flags |= MB_ICONQUESTION;
  if (box.icon == MbIcon::kError) flags |= MB_ICONERROR;
  if (!owner_) flags |= MB_TASKMODAL;
  // An empty title stays empty (a null one would read "Error").
  const int answer = MessageBoxW(static_cast<HWND>(owner_), Widen(text).c_str(), Widen(box.title).c_str(), flags);
  return answer == IDOK ? MbResult::kOk : MbResult::kCancel;
}

std::optional<std::string> Win32Desktop::RunFileDialog(FileDialogKind kind, const std::string& filter,
                                                       const std::string& initial_name) {
  const std::wstring filters = Win32Filter(filter);
  std::vector<wchar_t> name(32768, L'\0');
  const std::wstring initial = Widen(initial_name);
  if (initial.size() < name.size()) std::copy(initial.begin(), initial.end(), name.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = static_cast<HWND>(owner_);
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  // The window asks itself before it overwrites a file; the working folder
  // stays where it was.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (kind == FileDialogKind::kOpen) dialog.Flags |= OFN_FILEMUSTEXIST;
  const BOOL chosen = kind == FileDialogKind::kOpen ? GetOpenFileNameW(&dialog) : GetSaveFileNameW(&dialog);
  if (!chosen) return std::nullopt;
  return Narrow(name.data(), wcsnlen(name.data(), name.size()));
}

std::optional<std::string> Win32Desktop::OpenFileName(const std::string& filter, const std::string& initial_name) {
  return RunFileDialog(FileDialogKind::kOpen, filter, initial_name);
}

std::optional<std::string> Win32Desktop::SaveFileName(const std::string& filter, const std::string& initial_name) {
  return RunFileDialog(FileDialogKind::kSave, filter, initial_name);
}

void Win32Desktop::OpenAddress(const std::string& url) {
  ShellExecuteW(static_cast<HWND>(owner_), L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; argv && i < count; ++i) args.push_back(Narrow(argv[i], wcslen(argv[i])));
  if (argv) LocalFree(argv);
  return args;
}

}  // namespace corvalen
