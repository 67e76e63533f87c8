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
    // Sleeps shorter than a millisecond add up and are taken a millisecond
    // at a time: a system's sleep may be no finer (Windows' is not), and a
    // shorter one would return at once.
    if (real_us_per_sleep > 0) {
      if (owed_us_.fetch_add(real_us_per_sleep) + real_us_per_sleep >= 1000) {
        const int64_t owed = owed_us_.exchange(0);
        if (owed > 0) std::this_thread::sleep_for(std::chrono::microseconds(owed));
      }
    }
  }
  void AdvanceUs(int64_t us) { now_us_ += us; }

  int real_us_per_sleep = 0;

 private:
  std::atomic<int64_t> now_us_{0};
  std::atomic<int64_t> owed_us_{0};
};

}  // namespace corvalen
