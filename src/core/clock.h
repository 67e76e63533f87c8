// Time source for every pause and poll. Tests run a VirtualClock so that a
// whole operation takes no real time and its pauses can be checked exactly.
#pragma once
#include <cstdint>

namespace corvalen {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUs() = 0;
  // Returns no earlier than `deadline_us`.
  virtual void SleepUntilUs(int64_t deadline_us) = 0;
  void SleepMs(int ms) { SleepUntilUs(NowUs() + int64_t{ms} * 1000); }
};

class VirtualClock : public Clock {
 public:
  int64_t NowUs() override { return now_us_; }
  void SleepUntilUs(int64_t deadline_us) override {
    if (deadline_us > now_us_) now_us_ = deadline_us;
  }
  void AdvanceUs(int64_t us) { now_us_ += us; }

 private:
  int64_t now_us_ = 0;
};

}  // namespace corvalen
