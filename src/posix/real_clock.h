// The wall clock for pauses and polls. Sleeps end at an absolute deadline,
// so a 1 ms pause is 1 ms and a few microseconds, never less.
#pragma once
#include "core/clock.h"

namespace corvalen {

class RealClock : public Clock {
 public:
  // The last stretch of a sleep is spent watching the clock.
  static constexpr int64_t kSpinUs = 200;

  RealClock();
  int64_t NowUs() override;
  void SleepUntilUs(int64_t deadline_us) override;
};

}  // namespace corvalen
