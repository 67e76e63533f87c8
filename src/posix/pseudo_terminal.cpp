#include "os/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvalen {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  HangUp();
  CloseFd(&watch_);
  CloseFd(&wake_[0]);
  CloseFd(&wake_[1]);
}

SystemStatus PseudoTerminal::Open(bool hold_line_open) {
  auto fail = [](const std::string& what) {
    SystemStatus failed;
    failed.step = what;
    failed.error = errno;
    return failed;
  };
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("cannot open a pseudo-terminal");
  master_ = master;
  if (grantpt(master) != 0 || unlockpt(master) != 0) return fail("cannot open a pseudo-terminal");
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname");
  path_ = name;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const int line = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line < 0) return fail(path_);
  termios t{};
  if (tcgetattr(line, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    t.c_cflag |= CSTOPB;
    tcsetattr(line, TCSANOW, &t);
  }
  if (hold_line_open) {
    held_line_ = line;
  } else {
    close(line);
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
  return {};
}

bool PseudoTerminal::ProgramHasLineOpen() const {
  pollfd p{master_, POLLIN, 0};
  return master_ >= 0 && poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void PseudoTerminal::WaitForInput(int64_t timeout_us) {
  // poll skips a negative descriptor: without a watch, only the line and the wake.
  pollfd fds[3] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {watch_, POLLIN, 0}};
  timespec wait{};
  wait.tv_sec = timeout_us / 1000000;
  wait.tv_nsec = (timeout_us % 1000000) * 1000;
  if (ppoll(fds, 3, timeout_us < 0 ? nullptr : &wait, nullptr) > 0 && (fds[1].revents & POLLIN)) {
    uint8_t drain[64];
    while (read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
}

int PseudoTerminal::Read(uint8_t* data, int max) {
  const int master = master_;
  if (master < 0) return -1;
  const ssize_t n = read(master, data, static_cast<size_t>(max));
  if (n >= 0) return static_cast<int>(n);
  // EIO: nobody has the line open just now, which is no failure of this side.
  return errno == EAGAIN || errno == EINTR || errno == EIO ? 0 : -1;
}

void PseudoTerminal::Write(const uint8_t* data, int n) {
  const int master = master_;
  if (master >= 0) (void)!write(master, data, static_cast<size_t>(n));
}

LineSettings PseudoTerminal::ProgramLine() const {
  LineSettings line;
  termios t{};
  const int fd = held_line_ >= 0 ? held_line_ : master_.load();
  if (fd < 0 || tcgetattr(fd, &t) != 0) return line;
  switch (cfgetospeed(&t)) {
    case B9600: line.baud = 9600; break;
    case B19200: line.baud = 19200; break;
    case B38400: line.baud = 38400; break;
    case B57600: line.baud = 57600; break;
    case B115200: line.baud = 115200; break;
    case B230400: line.baud = 230400; break;
    case B500000: line.baud = 500000; break;
    case B1000000: line.baud = 1000000; break;
    case B2000000: line.baud = 2000000; break;
    default: line.baud = 0; break;
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: line.data_bits = 5; break;
    case CS6: line.data_bits = 6; break;
    case CS7: line.data_bits = 7; break;
    default: line.data_bits = 8; break;
  }
  line.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return line;
}

SystemStatus PseudoTerminal::WatchOpens() {
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    SystemStatus failed;
    failed.step = "cannot watch " + path_;
    failed.error = errno;
    CloseFd(&watch_);
    return failed;
  }
  return {};
}

bool PseudoTerminal::TakeFreshOpen() {
  if (watch_ < 0) return false;
  bool fresh = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(watch_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_OPEN) {
        if (users_++ == 0) fresh = true;
      } else if (e->mask & IN_CLOSE) {
        users_ = users_ > 0 ? users_ - 1 : 0;
        // A program that was killed never gave up its exclusive claim, and
        // the held line keeps it for the next program (a user who is not
        // root could not open the line again).
        if (users_ == 0 && held_line_ >= 0) ioctl(held_line_, TIOCNXCL);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return fresh;
}

void PseudoTerminal::Wake() {
  const char c = 0;
  if (wake_[1] >= 0) (void)!write(wake_[1], &c, 1);
}

void PseudoTerminal::HangUp() {
  const int master = master_.exchange(-1);
  if (master >= 0) close(master);
  CloseFd(&held_line_);
}

}  // namespace corvalen
