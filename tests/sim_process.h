// corvalen-gateway-sim (or the board) as its own process for a test: its standard output
// read a line at a time, and its control pipe written as a shell would.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvalen::test {

// The simulator with its standard output read a line at a time.
class SimProcess {
 public:
#ifdef CORVALEN_GATEWAY_SIM
  explicit SimProcess(const std::vector<std::string>& args) : SimProcess(args, CORVALEN_GATEWAY_SIM) {}
#endif
  // Another simulator that prints its pty's path first (corvalen-avr-rig).
  SimProcess(const std::vector<std::string>& args, const char* program) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv = {const_cast<char*>(program)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && Stop() < 0) ADD_FAILURE() << "the simulator did not end";
    if (out_ >= 0) close(out_);
  }

  // The next line it printed; "" when none came within the time.
  std::string Line(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const size_t eol = buffered_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffered_.substr(0, eol);
        buffered_.erase(0, eol + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }

  // SIGTERM, then its exit code; -1 when it did not end by itself.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Writes `text` into the control pipe as a shell's echo does; never waits
// for a reader that is not there.
inline bool Send(const std::string& pipe_path, const std::string& text) {
  const int fd = open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool sent = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return sent;
}

}  // namespace corvalen::test
