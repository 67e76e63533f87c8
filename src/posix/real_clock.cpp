#include "os/real_clock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "posix/unique_fd.h"

namespace corvalen {

const int64_t RealClock::kMinSpinUs = 10;
const int64_t RealClock::kMaxSpinUs = 60;
const int64_t RealClock::kSpinMarginUs = 10;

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
  // The kernel wakes a sleeper late, by some microseconds on hardware and
  // by tens in a virtual machine, which adds up over the hundreds of pauses
  // of one operation: sleep to short of the deadline by about that, then
  // watch the clock for the rest. The stretch follows the latest late
  // wake-ups and shrinks again slowly when they stop; it never passes
  // kMaxSpinUs, so a wake-up later than that (a loaded machine) stretches
  // its pause rather than every pause costing a processor.
  int64_t spin = spin_us();
  const int64_t wake_us = deadline_us - spin;
  if (wake_us > NowUs()) {
    timespec ts{};
    ts.tv_sec = wake_us / 1000000;
    ts.tv_nsec = (wake_us % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const int64_t late = NowUs() - wake_us;
    spin = std::clamp(std::max(late + kSpinMarginUs, spin - 1), kMinSpinUs, kMaxSpinUs);
    spin_us_.store(spin, std::memory_order_relaxed);
  }
  while (NowUs() < deadline_us) {
  }
}

void WakeOnTimeOnThisThread() { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }

bool RunAheadOfOrdinaryThreads() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

ShallowIdle::ShallowIdle() {
  UniqueFd fd(open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC));
  const int32_t no_latency = 0;
  // The request lasts as long as the file stays open.
  if (fd.valid() && write(fd.get(), &no_latency, sizeof no_latency) == sizeof no_latency) {
    request_ = fd.Release();
    held_ = true;
  }
}

ShallowIdle::~ShallowIdle() {
  if (request_ >= 0) close(request_);
}

}  // namespace corvalen
