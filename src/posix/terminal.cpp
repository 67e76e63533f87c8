#include "os/terminal.h"

#include <sys/wait.h>

#include <cstdlib>

#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "core/standard_output.h"

namespace corvalen {

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::kInput    ? STDIN_FILENO
                 : stream == StandardStream::kOutput ? STDOUT_FILENO
                                                     : STDERR_FILENO;
  return isatty(fd) == 1;
}

bool TextIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");  // nothing else here depends on the locale
  return utf8;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool ReadStandardInput(size_t max_bytes, std::vector<uint8_t>* out) {
  return ReadStream(stdin, max_bytes, out);
}

bool WriteStandardOutput(const std::vector<uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

namespace {
volatile sig_atomic_t stop_requested = 0;
void NoteStop(int) { stop_requested = 1; }
}  // namespace

namespace {
sigset_t HeldSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, s);
  return signals;
}
}  // namespace

void HoldStopRequests() {
  const sigset_t signals = HeldSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStop(const std::function<void()>& report) {
  const sigset_t signals = HeldSignals();
  for (int sig = 0; sigwait(&signals, &sig) == 0 && sig == SIGUSR1;) {
    if (report) report();
  }
}

void CatchStopRequests() {
  struct sigaction sa {};
  sa.sa_handler = NoteStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep or a read in progress returns early
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() { return stop_requested != 0; }

int RunShellCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A terminal program's streams lead where its caller sent them, and its
// terminal is its caller's.
bool ReachStartingConsole() { return true; }

bool ConsoleIsItsOwn() { return false; }

void WaitForKey() {}

}  // namespace corvalen
