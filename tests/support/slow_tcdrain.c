/* Preloaded into 1-Wire clients that nobody here wrote (OWFS, digitemp), and
 * by the benches into this tool's own runs beside them, when they run
 * against a simulated adapter on a pseudo-terminal. A pty's tcdrain()
 * returns at once, where a real UART's returns only once the bytes have
 * gone out; a client that writes, drains and then flushes (tcflush
 * (TCIOFLUSH), as both do before a reset) would lose bytes a real line had
 * already carried. So each write to a terminal is given the time the line
 * would take for it at the terminal's rate and framing (start bit, data
 * bits, parity, stop bits), queued behind the writes before it, and
 * tcdrain() returns only once the last of them would have left. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_FDS 1024

/* When each terminal's line is free again, in microseconds on CLOCK_MONOTONIC. */
static int64_t line_free_us[MAX_FDS];

static int64_t now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int64_t baud_of(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    case B1000000: return 1000000;
    default: return 0;
  }
}

/* The line time of `n` bytes on terminal `fd`, or -1 when it is none. */
static int64_t line_us(int fd, size_t n) {
  struct termios t;
  const int saved = errno;
  const int is_terminal = tcgetattr(fd, &t) == 0;
  errno = saved;
  if (!is_terminal) return -1;
  const int64_t baud = baud_of(cfgetospeed(&t));
  if (baud <= 0) return -1;
  const int data = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
  const int bits = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
  return (int64_t)n * bits * 1000000 / baud;
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const ssize_t r = real(fd, buf, n);
  if (r > 0 && fd >= 0 && fd < MAX_FDS) {
    const int64_t us = line_us(fd, (size_t)r);
    if (us >= 0) {
      const int64_t now = now_us();
      const int64_t from = line_free_us[fd] > now ? line_free_us[fd] : now;
      line_free_us[fd] = from + us;
    }
  }
  return r;
}

int tcdrain(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
  const int r = real(fd);
  if (fd >= 0 && fd < MAX_FDS) {
    const int64_t until = line_free_us[fd];
    if (until > now_us()) {
      struct timespec ts = {(time_t)(until / 1000000), (long)(until % 1000000) * 1000};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, 0) == EINTR) {
      }
    }
  }
  return r;
}
