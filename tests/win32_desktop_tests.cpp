// The desktop on Windows itself, under Wine, driven as a user would from a
// second thread that finds the box or dialog on screen: a message box shows
// the text (and the system's reason under it), the title and the buttons
// asked for and answers with the one pressed; the open and save dialogs
// open on the name given, with the filter, and return the path chosen, or
// nothing when cancelled.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "win32/text.h"
#include "ui/win32/win32_desktop.h"

using namespace corvalen;
using win32::Narrow;
using win32::Widen;

namespace {

constexpr int kMessageText = 0xFFFF;                     // a message box's text
constexpr int kFileNameBox = 0x47C, kFileNameEdit = 0x480;  // cmb13, edt1
constexpr int kFileTypes = 0x470;                        // cmb1

std::wstring TextOf(HWND h) {
  wchar_t text[1024] = {};
  GetWindowTextW(h, text, 1024);
  return text;
}

// Waits on a thread of its own for a box or dialog of `thread` to show,
// then acts on it as a user would; gives up after ten seconds.
class Watcher {
 public:
  Watcher(DWORD thread, std::function<void(HWND)> act)
      : thread_([thread, act] {
          for (int tries = 0; tries < 1000; ++tries) {
            HWND found = nullptr;
            EnumThreadWindows(
                thread,
                [](HWND h, LPARAM into) -> BOOL {
                  wchar_t name[16] = {};
                  GetClassNameW(h, name, 16);
                  if (wcscmp(name, L"#32770") != 0 || !IsWindowVisible(h)) return TRUE;
                  *reinterpret_cast<HWND*>(into) = h;
                  return FALSE;
                },
                reinterpret_cast<LPARAM>(&found));
            if (found) {
              Sleep(50);  // let it finish filling itself
              act(found);
              return;
            }
            Sleep(10);
          }
        }) {}
  ~Watcher() { thread_.join(); }

 private:
  std::thread thread_;
};

void Press(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

HWND FileNameField(HWND dialog) {
  HWND field = GetDlgItem(dialog, kFileNameBox);
  return field ? field : GetDlgItem(dialog, kFileNameEdit);
}

}  // namespace

TEST(Win32Desktop, AMessageBoxShowsWhatItIsAskedAndAnswersThePress) {
  struct Case {
    MessageRequest box;
    int press;
    MbResult answer;
    std::string shown;
  } cases[] = {
      {{"OK", "Чтение завершено"}, IDOK, MbResult::kOk, "Чтение завершено"},
      {{"", "Текущий файл будет перезаписан, продолжить?", MbButtons::kOkCancel, MbIcon::kQuestion},
       IDCANCEL, MbResult::kCancel, "Текущий файл будет перезаписан, продолжить?"},
      {{"", "Заблокировать?", MbButtons::kOkCancel, MbIcon::kQuestion}, IDOK, MbResult::kOk, "Заблокировать?"},
      {{"Error", "Cannot create file x.bin", MbButtons::kOk, MbIcon::kError, "No space left on device"}, IDOK,
       MbResult::kOk, "Cannot create file x.bin\n\nNo space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Win32Desktop desktop;
    std::wstring title = L"(none shown)", text;
    bool cancel = false;
    MbResult answer;
    {
      Watcher user(GetCurrentThreadId(), [&](HWND box) {
        title = TextOf(box);
        text = TextOf(GetDlgItem(box, kMessageText));
        cancel = GetDlgItem(box, IDCANCEL) != nullptr;
        Press(box, c.press);
      });
      answer = desktop.ShowMessage(c.box);
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Narrow(title), c.box.title) << "an empty title stays empty";
    // The box may show a line break as \r\n.
    std::string shown = Narrow(text);
    for (size_t at; (at = shown.find('\r')) != std::string::npos;) shown.erase(at, 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(cancel, c.box.buttons == MbButtons::kOkCancel);
  }
}

TEST(Win32Desktop, TheFileDialogsOpenOnTheNameGivenAndReturnThePathChosen) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::string dump = Narrow(std::wstring(temp) + L"дамп-ключа.bin");
  HANDLE file = CreateFileW(Widen(dump).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  Win32Desktop desktop;
  std::wstring types;
  std::optional<std::string> opened;
  {
    Watcher user(GetCurrentThreadId(), [&](HWND dialog) {
      types = TextOf(GetDlgItem(dialog, kFileTypes));
      SetWindowTextW(FileNameField(dialog), Widen(dump).c_str());
      Press(dialog, IDOK);
    });
    opened = desktop.OpenFileName("*.bin (*.bin)", "");
  }
  EXPECT_EQ(opened, dump);
  EXPECT_EQ(Narrow(types), "*.bin") << "the filter's name";

  std::wstring offered;
  std::optional<std::string> saved;
  {
    Watcher user(GetCurrentThreadId(), [&](HWND dialog) {
      offered = TextOf(FileNameField(dialog));
      Press(dialog, IDOK);
    });
    saved = desktop.SaveFileName("*.bin (*.bin)", dump);
  }
  EXPECT_NE(Narrow(offered).find("дамп-ключа.bin"), std::string::npos) << Narrow(offered);
  EXPECT_EQ(saved, dump) << "the name offered, taken as it stands";

  std::optional<std::string> cancelled = std::string("not cancelled");
  {
    Watcher user(GetCurrentThreadId(), [&](HWND dialog) { Press(dialog, IDCANCEL); });
    cancelled = desktop.OpenFileName("*.bin (*.bin)", dump);
  }
  EXPECT_EQ(cancelled, std::nullopt);
  DeleteFileW(Widen(dump).c_str());
}

TEST(Win32Desktop, AFilterEntryBecomesTheSystemsNameAndPatterns) {
  struct {
    const char* entry;
    std::wstring system;
  } cases[] = {
      {"*.bin (*.bin)", std::wstring(L"*.bin\0*.bin\0\0", 13)},
      {"Dumps (*.bin *.dat)", std::wstring(L"Dumps\0*.bin;*.dat\0\0", 19)},
      {"*.bin", std::wstring(L"*.bin\0*.bin\0\0", 13)},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32Filter(c.entry), c.system) << c.entry;
}
