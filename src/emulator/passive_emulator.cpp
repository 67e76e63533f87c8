#include "emulator/passive_emulator.h"

#include <algorithm>

namespace corvalen::emu {
namespace {

constexpr double kResetLowUs = 480;    // tRSTL: a low this long resets every chip
constexpr double kChipSampleUs = 30;   // where a chip samples a write slot
constexpr double kChipHoldUs = 28;     // how long a chip sending a 0 holds the line
constexpr double kPresenceFromUs = 30; // after the reset's rising edge
constexpr double kPresenceUs = 120;

}  // namespace

uint8_t PassiveAdapterEmulator::Byte(uint8_t b, const LineSettings& line, int64_t t) {
  const int bits = std::clamp(line.data_bits, 5, 8);
  const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
  b &= mask;
  const double bit_us = 1e6 / std::max(line.baud, 1);
  if (faults.shorted) return 0x00;
  // The start bit and the zero bits after it, least significant first.
  int zeros = 0;
  while (zeros < bits && !((b >> zeros) & 1)) ++zeros;
  const double low_us = (1 + zeros) * bit_us;
  // RX samples each data bit in its middle.
  const auto center = [bit_us](int k) { return (1.5 + k) * bit_us; };
  uint8_t echo = b;
  if (low_us >= kResetLowUs) {
    bus.Reset(t);
    if (bus.AnyPresent()) {
      for (int k = 0; k < bits; ++k) {
        const double at = center(k) - low_us;
        if (at >= kPresenceFromUs && at < kPresenceFromUs + kPresenceUs) echo &= static_cast<uint8_t>(~(1u << k));
      }
    }
  } else if (low_us > kChipSampleUs) {
    bus.WriteSlot(false, t);
  } else if (!bus.WriteSlot(true, t)) {
    for (int k = 0; k < bits; ++k)
      if (center(k) < kChipHoldUs) echo &= static_cast<uint8_t>(~(1u << k));
  }
  return echo;
}

void PassiveAdapterEmulator::Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings& line,
                                     std::vector<Reply>& replies) {
  const int64_t byte_us = int64_t{1 + line.data_bits + line.stop_bits} * 1000000 / std::max(line.baud, 1);
  for (int i = 0; i < n; ++i) {
    // The UART sends the bytes one after another.
    const int64_t t = std::max(now_us + i * byte_us, busy_until_us_);
    busy_until_us_ = t + byte_us;
    bus.RunChangesDue(t);
    const uint8_t echo = Byte(data[i], line, t);
    if (!faults.no_echo) replies.push_back({echo, t + byte_us});
  }
}

}  // namespace corvalen::emu
