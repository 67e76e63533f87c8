#include "os/terminal.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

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
  out->clear();
  uint8_t buf[4096];
  while (out->size() <= max_bytes) {
    const size_t n = std::fread(buf, 1, sizeof buf, stdin);
    out->insert(out->end(), buf, buf + n);
    if (n < sizeof buf) return !std::ferror(stdin);
  }
  return true;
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

}  // namespace corvalen
