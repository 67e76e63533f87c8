#include "posix/real_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace corvalen {

RealClock::RealClock() {
  // The default 50 us slack adds up over the hundreds of pauses of a search.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

int64_t RealClock::NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

void RealClock::SleepUntilUs(int64_t deadline_us) {
  // The kernel wakes a sleeper some tens of microseconds late, which adds up
  // over the hundreds of pauses of one operation: sleep to just short of the
  // deadline, then watch the clock for the rest.
  const int64_t wake_us = deadline_us - kSpinUs;
  if (wake_us > NowUs()) {
    timespec ts{};
    ts.tv_sec = wake_us / 1000000;
    ts.tv_nsec = (wake_us % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  while (NowUs() < deadline_us) {
  }
}

}  // namespace corvalen
