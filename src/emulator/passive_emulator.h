// A passive UART adapter in front of the simulated bus (the DS9097 style of
// Maxim's application note: TX drives the bus through a diode, RX reads it
// back through a resistor). There is no adapter to speak to: every UART
// byte the host sends is a waveform on the bus, and its echo is the bus as
// RX saw it. A byte whose low time (the start bit and the zero bits after
// it) reaches 480 µs is a reset, whose echo shows the presence pulse in its
// high bits; a longer low than a chip's sampling point is a write-0 slot;
// anything shorter a write-1 or read slot, whose echo's low bits a chip
// sending a 0 holds down. The host's rate and framing, as it set them, give
// each byte its times.
#pragma once
#include <cstdint>
#include <vector>

#include "emulator/line_device.h"

namespace corvalen::emu {

struct PassiveFaults {
  bool no_echo = false;   // RX is not wired: nothing comes back
  bool shorted = false;   // the bus is held low: every echo reads 00
};

class PassiveAdapterEmulator : public LineDevice {
 public:
  explicit PassiveAdapterEmulator(OneWireBus& bus) : bus(bus) {}

  void Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings& line,
               std::vector<Reply>& replies) override;
  OneWireBus& wire() override { return bus; }

  // The echo of one byte sent at `line`'s rate and framing at `t`, with the
  // slot or reset it makes on the bus.
  uint8_t Byte(uint8_t b, const LineSettings& line, int64_t t);

  OneWireBus& bus;
  PassiveFaults faults;

 private:
  int64_t busy_until_us_ = 0;
};

}  // namespace corvalen::emu
