// A DS2480B serial 1-Wire adapter (the chip inside a DS9097U) in front of
// the simulated bus: command and data mode with the E3 escape, its
// communication commands (reset with the presence answer, single bits with
// a strong pull-up after them, the search accelerator, pulses and their
// termination), its configuration parameters and its rate. After power-up
// or a break it runs at 9600 baud and takes the first byte as the timing
// byte; bytes the host sends at another rate than the adapter's are lost,
// and answers it gives at a rate the host is not set to arrive garbled.
// Every time slot has its time on the bus, so the chips see a copy's
// programming time as the adapter really gives it.
#pragma once
#include <cstdint>
#include <vector>

#include "emulator/line_device.h"

namespace corvalen::emu {

struct Ds2480bFaults {
  bool silent = false;   // answers nothing: no adapter there, or not powered
  bool garbage = false;  // answers every byte with junk
  bool shorted = false;  // the bus is held low
  bool alarm = false;    // devices answer resets with an alarming presence
};

class Ds2480bEmulator : public LineDevice {
 public:
  explicit Ds2480bEmulator(OneWireBus& bus) : bus(bus) {}

  void Receive(const uint8_t* data, int n, int64_t now_us, const LineSettings& line,
               std::vector<Reply>& replies) override;
  void PowerUp(int64_t now_us) override;
  void Break(int64_t now_us) override { PowerUp(now_us); }
  OneWireBus& wire() override { return bus; }

  // The adapter's own rate.
  int baud() const;
  // Whether the strong pull-up is on now.
  bool pulling_up() const { return pullup_; }
  // Bytes it could not read: sent at a rate other than its own.
  int garbled_bytes() const { return garbled_; }
  // Timing bytes it took, one for each start from power-up or a break.
  int timing_bytes() const { return timing_bytes_; }
  // The value code of configuration parameter `parameter` (bits 6-4 of
  // its command, 1-7).
  uint8_t config(int parameter) const { return config_[parameter & 7]; }
  // How long the bus was held by a strong pull-up, all told.
  int64_t pulled_up_us() const { return pulled_up_us_; }

  OneWireBus& bus;
  Ds2480bFaults faults;
  // 12 V at the Vpp pin: its programming pulse reaches the line at 12 V,
  // else the line stays at the pull-up's 5 V.
  bool vpp = false;

 private:
  enum class Mode { kCommand, kData };
  // One byte taken at `t` (when the adapter can look at it); returns when it is done.
  int64_t Take(uint8_t b, int64_t t, std::vector<uint8_t>& out);
  int64_t Command(uint8_t b, int64_t t, std::vector<uint8_t>& out);
  int64_t Data(uint8_t b, int64_t t, std::vector<uint8_t>& out);
  int64_t SearchByte(uint8_t b, int64_t t, std::vector<uint8_t>& out);
  bool Slot(bool bit, int64_t t);
  int64_t SlotUs() const;
  int64_t ResetUs() const;
  void EndPullup(int64_t t);

  bool calibrated_ = false;
  Mode mode_ = Mode::kCommand;
  bool escape_ = false;  // an E3 came in data mode
  bool search_ = false;  // the search accelerator is on
  bool overdrive_ = false;
  uint8_t config_[8] = {};
  uint8_t rate_code_ = 0;  // what the adapter runs at
  bool pullup_ = false;
  int64_t pullup_since_us_ = 0;
  uint8_t pulse_answer_ = 0;
  bool pulse_12v_ = false;  // the pulse under way is the programming pulse
  int64_t busy_until_us_ = 0;
  int garbled_ = 0;
  int timing_bytes_ = 0;
  int64_t pulled_up_us_ = 0;
};

}  // namespace corvalen::emu
