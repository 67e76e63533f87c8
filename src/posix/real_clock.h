// The wall clock for pauses and polls. Sleeps end at an absolute deadline,
// so a 1 ms pause is 1 ms and a few microseconds, never less.
#pragma once
#include <atomic>

#include "core/clock.h"
#include "posix/unique_fd.h"

namespace corvalen {

class RealClock : public Clock {
 public:
  // The last stretch of a sleep is spent watching the clock, long enough to
  // cover how late this machine has lately woken a sleeper: on hardware a few
  // tens of microseconds, in a virtual machine often hundreds.
  static constexpr int64_t kMinSpinUs = 50;
  static constexpr int64_t kMaxSpinUs = 400;
  static constexpr int64_t kSpinMarginUs = 50;

  RealClock();
  int64_t NowUs() override;
  void SleepUntilUs(int64_t deadline_us) override;
  // The stretch the next sleep will spend watching the clock.
  int64_t spin_us() const { return spin_us_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> spin_us_{200};
};

// Asks the scheduler to run the calling thread ahead of ordinary threads
// (SCHED_FIFO at the lowest real-time priority; children it forks start
// ordinary). A thread that keeps the gateway's pace calls it: on two busy
// cores an ordinary thread can wake milliseconds after its deadline, which
// stretches the pause the gateway sees. Allowed for root, with CAP_SYS_NICE,
// or within an rtprio limit (limits.conf); false, and nothing changed, when
// not allowed.
bool RunAheadOfOrdinaryThreads();

// While it lives, idle processors answer a wake-up at once rather than from
// a deep sleep state (a zero-latency request through /dev/cpu_dma_latency,
// allowed for root): a sleeper wakes within tens of microseconds instead of
// hundreds. Idle processors poll meanwhile, which costs power, so it is held
// only while an operation runs. Nothing happens when it is not allowed.
class ShallowIdle {
 public:
  ShallowIdle();
  bool held() const { return request_.valid(); }

 private:
  UniqueFd request_;
};

}  // namespace corvalen
