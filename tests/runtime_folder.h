// XDG_RUNTIME_DIR for a Qt test program: without it Qt makes
// /tmp/runtime-$USER and leaves it. Where the environment has none, a
// TempFolder of the program's own, removed when the program ends, also when
// it ends by abort() (Qt's qFatal when the platform cannot start, a
// sanitizer's report) or by SIGTERM, SIGINT or SIGHUP. The folder is removed
// with rmdir() from the signal handler: it is empty unless Qt put something
// there, and then nothing but SIGKILL leaves more than that. With
// CORVALEN_SAY_RUNTIME_FOLDER set, its path goes to standard error (for the
// test that checks an aborted run leaves none).
#pragma once
#include <signal.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "temp_folder.h"

namespace corvalen::test {

class RuntimeFolder {
 public:
  RuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    folder_ = std::make_unique<TempFolder>("corvalen-xdg");
    if (folder_->path().empty()) return;
    std::snprintf(Path(), kPathSize, "%s", folder_->path().c_str());
    for (int signal : kSignals) {
      struct sigaction action {};
      action.sa_handler = &RemoveAndDie;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND;
      sigaction(signal, &action, nullptr);
    }
    qputenv("XDG_RUNTIME_DIR", folder_->path().c_str());
    if (!qEnvironmentVariableIsEmpty("CORVALEN_SAY_RUNTIME_FOLDER")) {
      std::fprintf(stderr, "runtime folder %s\n", folder_->path().c_str());
    }
  }
  ~RuntimeFolder() {
    if (folder_) Path()[0] = '\0';
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  static constexpr size_t kPathSize = 256;
  static constexpr int kSignals[] = {SIGABRT, SIGTERM, SIGINT, SIGHUP};

  static char* Path() {
    static char path[kPathSize];
    return path;
  }
  // The handler was reset on entry: raising again ends the program as the
  // signal would have.
  static void RemoveAndDie(int signal) {
    if (Path()[0]) rmdir(Path());
    raise(signal);
  }

  std::unique_ptr<TempFolder> folder_;
};

}  // namespace corvalen::test
