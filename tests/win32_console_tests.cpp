// Where the Windows programs' words go when there is no console to take
// them for granted: corvalen.exe, a window program, answers --help and
// --version in the Command Prompt it was started from, or in a message box
// when started from Explorer; corvalen-cli.exe started by a double click
// explains itself in its own console and waits for a key before it closes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct Started {
  PROCESS_INFORMATION info{};
  ~Started() {
    if (info.hProcess) {
      TerminateProcess(info.hProcess, 99);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
  DWORD Wait(DWORD ms = 20000) {
    if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return 9999;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
  bool Running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
};

// Started as Explorer or a Command Prompt starts a program: no handles of
// ours, on our console unless `flags` gives it one of its own.
bool Start(Started* p, const std::wstring& command_line, DWORD flags = 0) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  std::wstring line = command_line;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &p->info);
}

std::wstring Quoted(const char* path) {
  std::wstring out = L"\"";
  for (const char* c = path; *c; ++c) out.push_back(static_cast<wchar_t>(*c));
  return out + L"\"";
}

// What the console we are attached to shows.
std::wstring ConsoleText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
    text.resize(cells);
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, text.data(), cells, {0, 0}, &read);
    text.resize(read);
  }
  CloseHandle(out);
  return text;
}

// A fresh console for this test program, as a Command Prompt's.
void NewConsole() {
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
}

struct BoxFinder {
  DWORD pid;
  HWND box = nullptr;
};

BOOL CALLBACK FindBox(HWND h, LPARAM l) {
  auto* f = reinterpret_cast<BoxFinder*>(l);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t kind[16] = {};
  GetClassNameW(h, kind, 16);
  if (pid == f->pid && lstrcmpW(kind, L"#32770") == 0 && IsWindowVisible(h)) {
    f->box = h;
    return FALSE;
  }
  return TRUE;
}

// The message box the program shows, its text read and OK pressed.
std::wstring AnswerBox(Started& p) {
  BoxFinder f{p.info.dwProcessId};
  for (int i = 0; i < 200 && !f.box && p.Running(); ++i) {
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&f));
    if (!f.box) Sleep(50);
  }
  if (!f.box) return L"(no message box)";
  wchar_t text[2048] = {};
  GetDlgItemTextW(f.box, 0xFFFF, text, 2048);  // the box's text
  PostMessageW(f.box, WM_COMMAND, IDOK, 0);
  return text;
}

TEST(WindowProgram, AnswersInTheCommandPromptItWasStartedFrom) {
  NewConsole();
  Started p;
  ASSERT_TRUE(Start(&p, Quoted(CORVALEN_WINDOW_EXE) + L" --version"));
  EXPECT_EQ(p.Wait(), 0u);
  const std::wstring shown = ConsoleText();
  EXPECT_NE(shown.find(L"corvalen " CORVALEN_WVERSION), std::wstring::npos) << "the console shows nothing of it";
}

TEST(WindowProgram, StartedFromExplorerAnswersInAMessageBox) {
  FreeConsole();  // as Explorer: no console to reach
  const struct {
    const wchar_t* args;
    const wchar_t* says;
    DWORD exit;
  } cases[] = {
      {L" --help", L"usage: corvalen [--port NAME]", 0},
      {L" --version", L"corvalen " CORVALEN_WVERSION, 0},
      {L" --colour", L"corvalen: unknown option --colour", 2},
  };
  for (const auto& c : cases) {
    Started p;
    ASSERT_TRUE(Start(&p, Quoted(CORVALEN_WINDOW_EXE) + c.args));
    const std::wstring text = AnswerBox(p);
    EXPECT_NE(text.find(c.says), std::wstring::npos) << "for" << c.args;
    EXPECT_EQ(p.Wait(), c.exit) << "for" << c.args;
  }
  // Its help speaks Windows.
  Started p;
  ASSERT_TRUE(Start(&p, Quoted(CORVALEN_WINDOW_EXE) + L" --help"));
  const std::wstring help = AnswerBox(p);
  EXPECT_NE(help.find(L"Device Manager"), std::wstring::npos);
  EXPECT_EQ(help.find(L"/dev/"), std::wstring::npos);
  // Every form of port the port list offers.
  for (const wchar_t* port : {L"SIM", L"ds2480b:PORT", L"passive:PORT", L"auto:PORT", L"fast:PORT"}) {
    EXPECT_NE(help.find(port), std::wstring::npos) << port;
  }
  p.Wait();
}

TEST(CommandLineProgram, DoubleClickedExplainsItselfAndWaitsForAKey) {
  FreeConsole();
  Started p;
  ASSERT_TRUE(Start(&p, Quoted(CORVALEN_CLI_EXE), CREATE_NEW_CONSOLE));
  // Attached to its console we would be a second process in it, and one
  // that looks at its console before it has asked whether it is alone
  // there makes it take itself for started from a Command Prompt. So the
  // program is left alone first: a double-clicked one is still waiting.
  EXPECT_EQ(WaitForSingleObject(p.info.hProcess, 5000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "it closed before anyone could read it";
  // Its console, as the user sees it.
  std::wstring shown;
  for (int i = 0; i < 200 && shown.find(L"Press any key") == std::wstring::npos; ++i) {
    Sleep(50);
    if (AttachConsole(p.info.dwProcessId)) {
      shown = ConsoleText();
      FreeConsole();
    }
  }
  EXPECT_NE(shown.find(L"command-line program"), std::wstring::npos) << "its console shows: " << std::string(shown.begin(), shown.end());
  EXPECT_NE(shown.find(L"corvalen-cli --port COM3 scan"), std::wstring::npos);
  Sleep(500);
  EXPECT_TRUE(p.Running()) << "it closed before anyone could read it";
  // A key pressed in its console.
  ASSERT_TRUE(AttachConsole(p.info.dwProcessId));
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  INPUT_RECORD key[2] = {};
  for (int i = 0; i < 2; ++i) {
    key[i].EventType = KEY_EVENT;
    key[i].Event.KeyEvent.bKeyDown = i == 0;
    key[i].Event.KeyEvent.wRepeatCount = 1;
    key[i].Event.KeyEvent.wVirtualKeyCode = VK_SPACE;
    key[i].Event.KeyEvent.uChar.UnicodeChar = L' ';
  }
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleInputW(in, key, 2, &written));
  CloseHandle(in);
  FreeConsole();
  EXPECT_EQ(p.Wait(), 2u) << "a usage error, once the key is pressed";
}

}  // namespace
