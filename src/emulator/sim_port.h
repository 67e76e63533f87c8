// The emulator attached in-process as a byte port: what the link writes goes
// straight to the adapter's emulator (the gateway's, a DS2480B's, a passive
// adapter's), at the line settings the link gave the port, and the answers
// wait until they are due.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/serial_link.h"
#include "emulator/bus_control.h"
#include "emulator/ds2482_emulator.h"
#include "emulator/ds2490_emulator.h"
#include "emulator/ds2480b_emulator.h"
#include "emulator/gateway_emulator.h"
#include "emulator/passive_emulator.h"
#include "emulator/serial_emulators.h"

namespace corvalen::emu {

// The port name under which the built-in gateway answers.
inline constexpr char kSimPortName[] = "SIM";

class SimPort : public BytePort {
 public:
  // Opening the port powers an adapter up that takes its power from it.
  SimPort(LineDevice& device, Clock& clock) : device_(device), clock_(clock) { device_.PowerUp(clock_.NowUs()); }
  bool Write(const uint8_t* data, int n) override;
  int BytesWaiting() override;
  int Read(uint8_t* data, int max) override;
  void Purge() override { queue_.clear(); }
  bool Drain() override { return !device_.line_gone() || Failed(0, "the simulated line is gone"); }
  bool SetLine(const LineSettings& line) override {
    line_ = line;
    return true;
  }
  bool SendBreak(int ms) override;
  // On the port's clock: the time passes until the next answer is due, when
  // it is due within `timeout_us`.
  bool WaitReadable(int64_t timeout_us) override;
  const LineSettings& line() const { return line_; }

 private:
  LineDevice& device_;
  Clock& clock_;
  LineSettings line_;
  std::deque<Reply> queue_;
};

// The built-in gateway behind the port name "SIM": two DS2430 devices with
// distinct codes and some data, kept for the whole run unless a caller puts
// devices on or takes them off.
class SimGateway : public SerialEmulators {
 public:
  // The DS2490 behind SIM for --adapter ds2490, on the same bus.
  Ds2490Emulator ds2490{gateway.bus};

  SimGateway();
  SimGateway(const SimGateway&) = delete;
  SimGateway& operator=(const SimGateway&) = delete;

  // Devices arriving and leaving while the gateway runs, as the commands of
  // corvalen-gateway-sim's control do it (emulator/bus_control.h), at
  // `now_us` on the link's clock. Each waits until no packet is half
  // received. Returns the reply ("ok ..." or "error: ..."), or "" when the
  // change waits for a packet to be completed: its reply then joins
  // `replies` when it runs.
  std::string Apply(const BusCommand& command, int64_t now_us);
  // The same for a control line; a blank or comment line does nothing and
  // gets "".
  std::string Control(const std::string& line, int64_t now_us);
  // `command` just before the first packet that starts at or after `due_us`
  // on the link's clock: an arrival or a departure scripted for a test on
  // the virtual clock. Its reply joins `replies` when it runs.
  void ApplyAt(int64_t due_us, const BusCommand& command);

  // The replies of the changes that ran later than asked, in order.
  std::vector<std::string> replies;
  // The DS2482 on the same bus, for SIM with an adapter on an I2C bus.
  Ds2482Emulator ds2482{gateway.bus};
};

}  // namespace corvalen::emu
