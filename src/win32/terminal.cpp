#include "os/terminal.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "core/standard_output.h"
#include "win32/text.h"

namespace corvalen {

bool IsTerminal(StandardStream stream) {
  const DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                      : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                          : STD_ERROR_HANDLE;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool TextIsUtf8() {
  SetConsoleOutputCP(CP_UTF8);
  // The progress line is rewritten with escape sequences.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return true;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(std::wstring(wide[i])));
  LocalFree(wide);
  return args;
}

bool ReadStandardInput(size_t max_bytes, std::vector<uint8_t>* out) {
  _setmode(_fileno(stdin), _O_BINARY);
  return ReadStream(stdin, max_bytes, out);
}

bool WriteStandardOutput(const std::vector<uint8_t>& bytes) {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
  _setmode(_fileno(stdout), _O_TEXT);
  return ok;
}

namespace {
volatile LONG stop_requested = 0;
BOOL WINAPI NoteStop(DWORD) {
  InterlockedExchange(&stop_requested, 1);
  return TRUE;
}
}  // namespace

void CatchStopRequests() { SetConsoleCtrlHandler(NoteStop, TRUE); }

bool StopRequested() { return InterlockedCompareExchange(&stop_requested, 0, 0) != 0; }

void HoldStopRequests() { CatchStopRequests(); }

void WaitForStop(const std::function<void()>&) {
  while (!StopRequested()) Sleep(50);
}

int RunShellCommand(const std::string& command) {
  // cmd /c takes the first and the last quote off a line that starts with
  // one and has more: such a line goes in one more pair. Wide, for paths in
  // any script.
  const bool stripped = command.size() > 1 && command[0] == '"' && command.find('"', 1) != command.rfind('"');
  const int status = _wsystem(win32::Widen(stripped ? "\"" + command + "\"" : command).c_str());
  if (status == -1) return -1;
  return status == 9009 ? 127 : status;  // 9009: cmd found no such program
}

namespace {
bool LeadsSomewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
}  // namespace

bool ReachStartingConsole() {
  const bool out = LeadsSomewhere(STD_OUTPUT_HANDLE), err = LeadsSomewhere(STD_ERROR_HANDLE);
  if (out && err) return true;  // redirected, or a console's already
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return out || err;
  // The prompt is on the line already: the text starts on a line of its own.
  if (!out && std::freopen("CONOUT$", "w", stdout)) std::fputc('\n', stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
  return true;
}

bool ConsoleIsItsOwn() {
  // A Command Prompt shares its console with what it starts.
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &record, 1, &n)) return;
    if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace corvalen
