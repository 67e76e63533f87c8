// The wall clock for pauses and polls. Sleeps end at an absolute deadline,
// so a 1 ms pause is 1 ms and a few microseconds, never less.
#pragma once
#include <atomic>
#include <memory>

#include "core/clock.h"

namespace corvalen {

class RealClock : public Clock {
 public:
  // The last stretch of a sleep is spent watching the clock, long enough to
  // cover how late this machine has lately woken a sleeper and no longer:
  // the pause must not run long, and watching the clock costs a processor.
  // POSIX wakes a sleeper with 1 us of timer slack a few tens of
  // microseconds late; a Windows timer up to some hundreds.
  static const int64_t kMinSpinUs;
  static const int64_t kMaxSpinUs;
  static const int64_t kSpinMarginUs;

  RealClock();
  int64_t NowUs() override;
  void SleepUntilUs(int64_t deadline_us) override;
  // The stretch the next sleep will spend watching the clock.
  int64_t spin_us() const { return spin_us_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> spin_us_{kMaxSpinUs};
};

// Asks the scheduler to run the calling thread ahead of ordinary threads. A
// thread that keeps the gateway's pace calls it: on two busy cores an
// ordinary thread can wake milliseconds after its deadline, which stretches
// the pause the gateway sees. POSIX: SCHED_FIFO at the lowest real-time
// priority (children it forks start ordinary), allowed for root, with
// CAP_SYS_NICE, or within an rtprio limit (limits.conf). Windows: the
// thread's highest priority. False, and nothing changed, when not allowed.
bool RunAheadOfOrdinaryThreads();

// Short waits on the calling thread end close to their time: the system may
// otherwise let them run tens of microseconds long to save wake-ups (POSIX:
// the thread's timer slack, set to 1 us).
void WakeOnTimeOnThisThread();

// While it lives, a sleeper wakes on time: idle processors answer a wake-up
// at once rather than from a deep sleep state (POSIX: a zero-latency request
// through /dev/cpu_dma_latency, allowed for root), and the system's timer
// runs at its finest (Windows: timeBeginPeriod(1)). It costs power, so it is
// held only while an operation runs. Nothing happens when it is not allowed.
class ShallowIdle {
 public:
  ShallowIdle();
  ~ShallowIdle();
  ShallowIdle(const ShallowIdle&) = delete;
  ShallowIdle& operator=(const ShallowIdle&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
  int request_ = -1;  // POSIX: the open request's descriptor
};

}  // namespace corvalen
