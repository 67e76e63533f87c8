// The far end of a serial line in the emulator: an adapter (the gateway, a
// DS2480B, a passive UART adapter) with a simulated 1-Wire bus behind it.
// The same chip models sit behind each, so a suite run through every
// adapter meets the same chips.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/serial_link.h"
#include "emulator/onewire_bus.h"

namespace corvalen::emu {

// A change to the bus from outside the byte stream, such as a device put on
// or taken off, made at `now_us`.
using BusChange = std::function<void(OneWireBus& bus, int64_t now_us)>;

struct Reply {
  uint8_t byte;
  int64_t due_us;  // when it is on the line
};

class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Takes bytes from the serial line, read at `now_us` from a line the host
  // had set as `line`; appends the answers with the time each is on the line.
  virtual void Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings& line,
                       std::vector<Reply>& replies) = 0;
  // The host opened the port after nobody had it open. An adapter powered
  // from the port's lines starts afresh.
  virtual void PowerUp(int64_t now_us) { (void)now_us; }
  // The host held the line low: a DS2480B resets.
  virtual void Break(int64_t now_us) { (void)now_us; }
  virtual bool line_gone() const { return false; }
  // True while a command has partly come; a bus change then waits for it.
  virtual bool mid_packet() const { return false; }
  // Runs `change` now, or once the command in hand is done (false).
  virtual bool ChangeBus(int64_t now_us, BusChange change) {
    change(wire(), now_us);
    return true;
  }
  // The bus behind the adapter.
  virtual OneWireBus& wire() = 0;
  // Completes copies whose programming time has passed.
  void Settle(int64_t now_us) { wire().Settle(now_us); }
};

}  // namespace corvalen::emu
