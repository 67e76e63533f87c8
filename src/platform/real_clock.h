// The wall clock for pauses and polls. Sleeps end at an absolute deadline
// with the smallest timer slack, so a 1 ms pause is 1 ms and a little, never less.
#pragma once
#include "core/clock.h"

namespace corvalen {

class RealClock : public Clock {
 public:
  RealClock();
  int64_t NowUs() override;
  void SleepUntilUs(int64_t deadline_us) override;
};

}  // namespace corvalen
