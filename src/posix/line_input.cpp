#include "os/line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvalen {
namespace {

// A line longer than this is cut there, so that a writer that never sends a
// line end cannot make this side hold everything it sends.
constexpr size_t kMaxLine = 4096;

}  // namespace

LineInput::~LineInput() { Close(); }

SystemStatus LineInput::OpenNamedPipe(const std::string& path) {
  Close();
  SystemStatus failed;
  failed.step = path;
  if (mkfifo(path.c_str(), 0600) == 0) {
    made_path_ = path;
  } else if (errno != EEXIST) {
    failed.error = errno;
    return failed;
  }
  // Something else of that name is never opened: a device could act on it.
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    failed.note = "something other than a named pipe is there";
    return failed;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failed.error = errno;
    Close();
    return failed;
  }
  fd_ = fd;
  owns_fd_ = true;
  return {};
}

void LineInput::OpenStandardInput() {
  Close();
  fd_ = STDIN_FILENO;
  owns_fd_ = false;
}

bool LineInput::ReadLines(int timeout_ms, std::vector<std::string>* lines) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  // One read a call: standard input may block, and what is left is read on
  // the next call, whose wait then ends at once.
  char buf[1024];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == '\n' || partial_.size() >= kMaxLine) {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      lines->push_back(partial_);
      partial_.clear();
      if (buf[i] == '\n') continue;
    }
    partial_ += buf[i];
  }
  const bool ended = n <= 0;  // end of input, or a failure
  if (!ended) return true;
  if (!partial_.empty()) lines->push_back(partial_);
  partial_.clear();
  Close();
  return false;
}

void LineInput::Close() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!made_path_.empty()) unlink(made_path_.c_str());
  made_path_.clear();
  partial_.clear();
}

}  // namespace corvalen
