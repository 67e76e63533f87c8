// Time source for every pause and poll. Tests run a VirtualClock so that a
// whole operation takes no real time and its pauses can be checked exactly.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace corvalen {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUs() = 0;
  // Returns no earlier than `deadline_us`.
  virtual void SleepUntilUs(int64_t deadline_us) = 0;
  void SleepMs(int ms) { SleepUntilUs(NowUs() + int64_t{ms} * 1000); }
};

// Time that moves only when someone sleeps or advances it. Safe to share
// between the gateway thread and the window's thread.
class VirtualClock : public Clock {
 public:
  int64_t NowUs() override { return now_us_.load(); }
  void SleepUntilUs(int64_t deadline_us) override {
    int64_t now = now_us_.load();
    while (now < deadline_us && !now_us_.compare_exchange_weak(now, deadline_us)) {
    }
    // A test may let the other thread run meanwhile, as a real sleep would.
    if (real_us_per_sleep > 0) std::this_thread::sleep_for(std::chrono::microseconds(real_us_per_sleep));
  }
  void AdvanceUs(int64_t us) { now_us_ += us; }

  int real_us_per_sleep = 0;

 private:
  std::atomic<int64_t> now_us_{0};
};

}  // namespace corvalen
