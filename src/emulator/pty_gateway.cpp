#include "emulator/pty_gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace corvalen::emu {

PtyGateway::PtyGateway() = default;

PtyGateway::~PtyGateway() { Stop(); }

int64_t PtyGateway::NowUs() {
  // Counted from the first call, so that traces read from zero.
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count();
}

bool PtyGateway::Start(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    if (error) *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    if (error) *error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  path_ = name;
  // Holding the slave open keeps the master from seeing a hang-up between
  // two connections of the program.
  slave_keepalive_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave_keepalive_ >= 0 && tcgetattr(slave_keepalive_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave_keepalive_, TCSANOW, &t);
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void PtyGateway::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) close(master_.exchange(-1));
  for (int* fd : {&slave_keepalive_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PtyGateway::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  gateway_.faults.line_gone_after_packets = 0;
  char c = 1;
  (void)!write(wake_[1], &c, 1);
}

void PtyGateway::Serve() {
  // A gateway is hardware: it stamps a packet when it arrives, not when a
  // busy machine gets round to it. Run ahead of ordinary threads when allowed.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
  std::vector<Reply> due;  // replies waiting for their time
  uint8_t buf[256];
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (gateway_.line_gone()) {
        // The line is gone: the program's side sees a hang-up from now on.
        close(master_.exchange(-1));
        close(slave_keepalive_);
        slave_keepalive_ = -1;
        return;
      }
    }
    int timeout = -1;
    int64_t now = NowUs();
    if (!due.empty()) {
      int64_t wait = due.front().due_us - now;
      timeout = wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      while (read(wake_[0], buf, sizeof buf) > 0) {}
    }
    std::vector<Reply> replies;
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master_, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) gateway_.Receive(buf, static_cast<int>(n), NowUs(), replies);
      if (gateway_.line_gone()) continue;
    }
    due.insert(due.end(), replies.begin(), replies.end());
    std::stable_sort(due.begin(), due.end(),
                     [](const Reply& a, const Reply& b) { return a.due_us < b.due_us; });
    now = NowUs();
    while (!due.empty() && due.front().due_us <= now) {
      (void)!write(master_, &due.front().byte, 1);
      due.erase(due.begin());
    }
  }
}

}  // namespace corvalen::emu
