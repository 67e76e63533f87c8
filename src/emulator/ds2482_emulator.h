// A DS2482-100 or DS2482-800 I2C 1-Wire master in front of the simulated
// bus, at the level of its I2C transactions: a write carries a function
// command and its parameter byte, a read gives the register the read
// pointer names (the status register, read again and again, shows each
// moment's status). Every 1-Wire command keeps the chip busy (1WB) for its
// time on the wire; a 1-Wire command, a configuration or a channel given
// while it is busy is ignored, as the chip ignores it. The -800 has eight
// channels, each a bus of its own. Its faults: a shorted line, busy that
// never ends, and the device gone (unplugged), from a given transaction on.
// in_process_i2c_port.h serves it as an I2cPort, the umockdev server in the
// tests as a Linux i2c-dev node.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ds2482_master.h"
#include "emulator/onewire_bus.h"

namespace corvalen::emu {

struct Ds2482Faults {
  bool shorted = false;     // the 1-Wire line is held low
  bool stuck_busy = false;  // 1WB never clears once a 1-Wire command has begun
  // The device is gone (every transaction fails as an unplugged device's
  // does) from this transaction on, counting from 0; -1 for never.
  int gone_at = -1;
};

// How the chip answered a transaction.
enum class I2cAnswer { kAck, kNack, kGone };

class Ds2482Emulator {
 public:
  // A DS2482-100 driving `bus`.
  explicit Ds2482Emulator(OneWireBus& bus);
  // A DS2482-800: channel k drives channels[k] (a null one has nothing on
  // it); up to eight.
  explicit Ds2482Emulator(std::vector<OneWireBus*> channels);

  // One write transaction at `now_us`: kNack when the chip does not take
  // a byte (a command it does not know, a register or channel code that is
  // none, more bytes than the command takes).
  I2cAnswer Write(const uint8_t* data, int n, int64_t now_us);
  // One read transaction of `n` bytes.
  I2cAnswer Read(uint8_t* data, int n, int64_t now_us);

  bool is_800() const { return channels_.size() > 1; }
  bool busy(int64_t now_us) const { return faults.stuck_busy ? started_ : now_us < busy_until_us_; }
  uint8_t status(int64_t now_us) const;
  uint8_t configuration() const { return config_; }
  int channel() const { return channel_; }
  bool pulling_up(int64_t now_us) const { return pullup_from_us_ >= 0 && now_us >= pullup_from_us_; }
  // How long the last strong pull-up lasted (0 before any ended).
  int64_t pulled_up_us() const { return pulled_up_us_; }
  int transactions() const { return transactions_; }

  Ds2482Faults faults;

 private:
  bool Gone();
  void DeviceReset();
  OneWireBus* Bus() const { return channels_[channel_]; }
  int64_t SlotUs() const;
  // Starts a 1-Wire command at `now_us`: the time its slots begin.
  int64_t Begin(int64_t now_us);
  void EndPullup(int64_t now_us);
  bool Slot(bool bit, int64_t t);
  void OneWireReset(int64_t now_us);
  void SingleBit(bool bit, int64_t now_us);
  void WriteByte(uint8_t b, int64_t now_us);
  void ReadByte(int64_t now_us);
  void Triplet(bool direction, int64_t now_us);

  std::vector<OneWireBus*> channels_;
  int channel_ = 0;
  uint8_t config_ = 0;
  uint8_t status_ = 0;  // every bit but 1WB and LL
  uint8_t read_data_ = 0;
  uint8_t pointer_ = ds2482::kStatusRegister;
  int64_t busy_until_us_ = 0;
  bool started_ = false;  // a 1-Wire command has begun (for stuck_busy)
  int64_t pullup_from_us_ = -1;
  int64_t pulled_up_us_ = 0;
  int transactions_ = 0;
};

}  // namespace corvalen::emu
