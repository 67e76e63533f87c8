#include "os/real_clock.h"

#include <windows.h>

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace corvalen {
namespace {

int64_t CounterFrequency() {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

// How a thread sleeps: a high-resolution waitable timer (Windows 10 1803 and
// later; an ordinary one with the system timer held at 1 ms before that), or
// the system's own delay, whichever wakes this thread closer to its deadline
// on this system: measured once per thread. On Windows the timer wins; Wine
// serves timers in whole milliseconds but its delay to the microsecond.
class ThreadSleeper {
 public:
  ThreadSleeper() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!timer_) {
      fine_period_ = timeBeginPeriod(1) == TIMERR_NOERROR;
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    delay_ = reinterpret_cast<DelayExecution>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
    if (timer_ && delay_) use_delay_ = Lateness(true) < Lateness(false);
  }
  ~ThreadSleeper() {
    if (timer_) CloseHandle(timer_);
    if (fine_period_) timeEndPeriod(1);
  }
  ThreadSleeper(const ThreadSleeper&) = delete;
  ThreadSleeper& operator=(const ThreadSleeper&) = delete;

  void Sleep(int64_t us) {
    LARGE_INTEGER due{};
    due.QuadPart = -us * 10;  // relative, in 100 ns units
    if (use_delay_) {
      delay_(FALSE, &due);
    } else if (timer_ && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer_, INFINITE);
    } else {
      ::Sleep(static_cast<DWORD>((us + 999) / 1000));
    }
  }

 private:
  // The worst of a few short sleeps' lateness, in microseconds.
  int64_t Lateness(bool delay) {
    const bool was = use_delay_;
    use_delay_ = delay;
    int64_t worst = 0;
    for (int i = 0; i < 4; ++i) {
      const int64_t start = NowUs();
      Sleep(kProbeUs);
      worst = std::max(worst, NowUs() - start - kProbeUs);
    }
    use_delay_ = was;
    return worst;
  }
  static int64_t NowUs() { return RealClock().NowUs(); }
  static constexpr int64_t kProbeUs = 300;

  HANDLE timer_ = nullptr;
  bool fine_period_ = false;
  DelayExecution delay_ = nullptr;
  bool use_delay_ = false;
};

}  // namespace

const int64_t RealClock::kMinSpinUs = 50;
const int64_t RealClock::kMaxSpinUs = 400;
const int64_t RealClock::kSpinMarginUs = 50;

RealClock::RealClock() = default;

int64_t RealClock::NowUs() {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  return c.QuadPart / frequency * 1000000 + c.QuadPart % frequency * 1000000 / frequency;
}

void RealClock::SleepUntilUs(int64_t deadline_us) {
  // The system wakes a sleeper late (by tens of microseconds with a fine
  // timer, by up to a timer tick without one): sleep to short of the
  // deadline, then watch the clock for the rest. The stretch follows the
  // latest late wake-ups and shrinks again slowly when they stop.
  thread_local ThreadSleeper sleeper;
  int64_t spin = spin_us();
  const int64_t wake_us = deadline_us - spin;
  const int64_t now = NowUs();
  if (wake_us > now) {
    sleeper.Sleep(wake_us - now);
    const int64_t late = NowUs() - wake_us;
    spin = std::clamp(std::max(late + kSpinMarginUs, spin - spin / 256), kMinSpinUs, kMaxSpinUs);
    spin_us_.store(spin, std::memory_order_relaxed);
  }
  while (NowUs() < deadline_us) {
  }
}

bool RunAheadOfOrdinaryThreads() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0; }

ShallowIdle::ShallowIdle() { held_ = timeBeginPeriod(1) == TIMERR_NOERROR; }

ShallowIdle::~ShallowIdle() {
  if (held_) timeEndPeriod(1);
}

}  // namespace corvalen
