/* Preloaded into 1-Wire clients that nobody here wrote (OWFS, digitemp) when
 * they run against a simulated adapter on a pseudo-terminal. A pty's
 * tcdrain() returns at once, where a real UART's returns only once the
 * bytes have gone out; a client that writes, drains and then flushes
 * (tcflush(TCIOFLUSH), as both do before a reset) would lose bytes a real
 * line had already carried. Waiting a little after the real tcdrain gives
 * the simulator the time the wire would have taken. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <termios.h>
#include <time.h>

int tcdrain(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "tcdrain");
  const int r = real(fd);
  const struct timespec wait = {0, 3000000};
  nanosleep(&wait, 0);
  return r;
}
