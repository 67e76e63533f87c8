#include "emulator/ds2490_emulator.h"

#include <algorithm>
#include <limits>

namespace corvalen::emu {
namespace {

using namespace ds2490;

constexpr int64_t kSlotUs = 70;  // a slot and its recovery, regular and flexible speed
constexpr int64_t kOverdriveSlotUs = 10;
constexpr int64_t kResetUs = 1096;
constexpr int64_t kOverdriveResetUs = 146;
constexpr int64_t kPullupUnitUs = 16000;  // strong pull-up duration: code times 16 ms, 0 until halted
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
// Power-up values of the registers.
constexpr uint8_t kDefaultPullupDuration = 0x20;  // 512 ms
constexpr uint8_t kDefaultProgDuration = 0x40;    // 512 us
constexpr uint8_t kDefaultSlewRate = 0x04;
constexpr uint8_t kDefaultWrite1LowTime = 0x04;
constexpr uint8_t kDefaultDsoW0Recovery = 0x04;
constexpr uint8_t kSearchRom = 0xF0;
constexpr int kRomBits = 64;

constexpr int Code(uint16_t value) { return value & 0xF0; }

}  // namespace

Ds2490Emulator::Ds2490Emulator(OneWireBus& bus) : bus(bus) { PowerUp(); }

void Ds2490Emulator::PowerUp() {
  std::fill(std::begin(regs_), std::end(regs_), uint8_t{0});
  regs_[kStatusPullupDuration] = kDefaultPullupDuration;
  regs_[kStatusProgDuration] = kDefaultProgDuration;
  regs_[kStatusSlewRate] = kDefaultSlewRate;
  regs_[kStatusWrite1LowTime] = kDefaultWrite1LowTime;
  regs_[kStatusDsoW0Recovery] = kDefaultDsoW0Recovery;
  queue_.clear();
  out_.clear();
  in_.clear();
  results_.clear();
  halted_ = false;
  pullup_until_us_ = -1;
}

int64_t Ds2490Emulator::SlotUs() const {
  return regs_[kStatusSpeed] == kSpeedOverdrive ? kOverdriveSlotUs : kSlotUs;
}

int64_t Ds2490Emulator::ResetUs() const {
  return regs_[kStatusSpeed] == kSpeedOverdrive ? kOverdriveResetUs : kResetUs;
}

bool Ds2490Emulator::pulling_up(int64_t now_us) const {
  return pullup_until_us_ >= 0 && now_us < pullup_until_us_;
}

bool Ds2490Emulator::Control(uint8_t request, uint16_t value, uint16_t index, int64_t now_us) {
  switch (request) {
    case kControlCommand:
      switch (value) {
        case kCtlResetDevice:
          PowerUp();
          busy_until_us_ = now_us;
          return true;
        case kCtlStartExe:
        case kCtlResumeExe:
          halted_ = false;
          RunQueued(now_us);
          return true;
        case kCtlHaltExeIdle:
        case kCtlHaltExeDone:
          // Halting ends a strong pull-up or a pulse that runs until stopped.
          halted_ = true;
          if (pulling_up(now_us)) pullup_until_us_ = now_us;
          return true;
        case kCtlFlushCommCmds:
          queue_.clear();
          return true;
        case kCtlFlushRcvBuffer:
          in_.clear();
          return true;
        case kCtlFlushXmtBuffer:
          out_.clear();
          return true;
        default:
          return false;
      }
    case kModeCommand:
      switch (value) {
        case kModPulseEnable:
          regs_[kStatusEnableFlags] = static_cast<uint8_t>((regs_[kStatusEnableFlags] & kEnableSpce) |
                                                           ((index & kPulseEnableSpue) ? kEnableSpue : 0) |
                                                           ((index & kPulseEnablePrge) ? kEnablePrge : 0));
          return true;
        case kModSpeedChangeEnable:
          regs_[kStatusEnableFlags] =
              static_cast<uint8_t>((regs_[kStatusEnableFlags] & ~kEnableSpce) | (index ? kEnableSpce : 0));
          return true;
        case kMod1WireSpeed:
          if (index > kSpeedOverdrive) return false;
          regs_[kStatusSpeed] = static_cast<uint8_t>(index);
          return true;
        case kModStrongPullupDuration:
          regs_[kStatusPullupDuration] = static_cast<uint8_t>(index);
          return true;
        case kModProgPulseDuration:
          regs_[kStatusProgDuration] = static_cast<uint8_t>(index);
          return true;
        case kModPulldownSlewRate:
          regs_[kStatusSlewRate] = static_cast<uint8_t>(index & 7);
          return true;
        case kModWrite1LowTime:
          regs_[kStatusWrite1LowTime] = static_cast<uint8_t>(index & 7);
          return true;
        case kModDsoW0Recovery:
          regs_[kStatusDsoW0Recovery] = static_cast<uint8_t>(index & 7);
          return true;
        default:
          return false;
      }
    case kCommCommand: {
      switch (Code(value)) {
        case Code(kCommSetDuration):
        case Code(kCommBitIo):
        case Code(kCommPulse):
        case Code(kComm1WireReset):
        case Code(kCommByteIo):
        case Code(kCommMatchAccess):
        case Code(kCommBlockIo):
        case Code(kCommReadStraight):
        case Code(kCommSearchAccess):
          break;
        default:
          return false;  // the page and EPROM commands are not modelled
      }
      const Command c{value, index};
      if (value & kCommIm) {
        Run(c, now_us);
        return true;
      }
      if (static_cast<int>(queue_.size()) >= kCommBufferSize) return false;
      queue_.push_back(c);
      if (!halted_) RunQueued(now_us);
      return true;
    }
    default:
      return false;
  }
}

int Ds2490Emulator::BulkOut(const uint8_t* data, int n) {
  const int room = std::min(n, kFifoSize - static_cast<int>(out_.size()));
  out_.insert(out_.end(), data, data + room);
  return room;
}

std::vector<uint8_t> Ds2490Emulator::BulkIn(int max) {
  const int n = std::min(max, static_cast<int>(in_.size()));
  std::vector<uint8_t> bytes(in_.begin(), in_.begin() + n);
  in_.erase(in_.begin(), in_.begin() + n);
  return bytes;
}

std::vector<uint8_t> Ds2490Emulator::Status(int64_t now_us) {
  regs_[kStatusDeviceFlags] = static_cast<uint8_t>((pulling_up(now_us) ? kFlagSpua : 0) |
                                                   (halted_ ? kFlagHalt : 0) | (idle(now_us) ? kFlagIdle : 0));
  regs_[kStatusCommBuffer] = static_cast<uint8_t>(queue_.size());
  regs_[kStatusDataOut] = static_cast<uint8_t>(out_.size());
  regs_[kStatusDataIn] = static_cast<uint8_t>(in_.size());
  std::vector<uint8_t> packet(std::begin(regs_), std::end(regs_));
  // Results are reported once the command that made them has finished on the wire.
  // EP1's packet holds 16 of them; the rest wait for the next one.
  if (idle(now_us)) {
    const auto n = std::min<size_t>(results_.size(), kMaxResults);
    packet.insert(packet.end(), results_.begin(), results_.begin() + n);
    results_.erase(results_.begin(), results_.begin() + n);
  }
  return packet;
}

void Ds2490Emulator::RunQueued(int64_t now_us) {
  while (!queue_.empty() && !halted_) {
    const Command c = queue_.front();
    queue_.pop_front();
    Run(c, now_us);
  }
}

bool Ds2490Emulator::Slot(bool bit, int64_t t) {
  if (faults.shorted) return false;
  return bus.WriteSlot(bit, t);
}

uint8_t Ds2490Emulator::ByteSlots(uint8_t b, int64_t* t) {
  uint8_t read = 0;
  for (int i = 0; i < 8; ++i) {
    if (Slot((b >> i) & 1, *t)) read |= static_cast<uint8_t>(1u << i);
    *t += SlotUs();
  }
  return read;
}

int64_t Ds2490Emulator::Reset(int64_t t, bool* present) {
  if (!faults.shorted) bus.Reset(t);
  *present = !faults.shorted && bus.AnyPresent();
  return t + ResetUs();
}

void Ds2490Emulator::StartPullup(int64_t t) {
  const uint8_t code = regs_[kStatusPullupDuration];
  pullup_until_us_ = code == 0 ? kForever : t + code * kPullupUnitUs;
}

void Ds2490Emulator::Run(const Command& c, int64_t now_us) {
  int64_t t = std::max(now_us, busy_until_us_);
  bus.RunChangesDue(t);
  // A new command ends a strong pull-up still on.
  if (pulling_up(t)) pullup_until_us_ = t;
  regs_[kStatusCommByte1] = static_cast<uint8_t>(c.value);
  regs_[kStatusCommByte2] = static_cast<uint8_t>(c.value >> 8);
  const bool read_straight = Code(c.value) == Code(kCommReadStraight);
  const bool reset_first = read_straight ? (c.value & kReadStraightRst) : (c.value & kCommRst);
  const bool always_result = read_straight ? (c.value & kReadStraightNtf) : (c.value & kCommNtf);
  uint8_t result = 0;
  if (reset_first && Code(c.value) != Code(kComm1WireReset)) {
    bool present = false;
    t = Reset(t, &present);
    if (faults.shorted) result |= kResultShort;
    else if (!present) result |= kResultNoPresence;
  }
  switch (Code(c.value)) {
    case Code(kCommSetDuration):
      // TYPE: the programming pulse's duration, else the strong pull-up's.
      regs_[(c.value & kCommType) ? kStatusProgDuration : kStatusPullupDuration] = static_cast<uint8_t>(c.index);
      break;
    case Code(kComm1WireReset): {
      if (c.value & kCommType) {  // SE: the speed comes with the reset
        if (c.index <= kSpeedOverdrive) regs_[kStatusSpeed] = static_cast<uint8_t>(c.index);
      }
      bool present = false;
      t = Reset(t, &present);
      if (faults.shorted) result |= kResultShort;
      else if (!present) result |= kResultNoPresence;
      break;
    }
    case Code(kCommBitIo): {
      const bool level = Slot((c.value & kCommType) != 0, t);
      t += SlotUs();
      in_.push_back(level ? 1 : 0);
      break;
    }
    case Code(kCommByteIo):
      in_.push_back(ByteSlots(static_cast<uint8_t>(c.index), &t));
      break;
    case Code(kCommBlockIo): {
      const int n = std::min<int>(c.index, static_cast<int>(out_.size()));
      for (int i = 0; i < n; ++i) {
        const uint8_t b = out_.front();
        out_.pop_front();
        in_.push_back(ByteSlots(b, &t));
      }
      break;
    }
    case Code(kCommReadStraight): {
      // wValue's high byte: bytes from EP2 to write first; wIndex: bytes to read.
      const int write = std::min<int>(c.value >> 8, static_cast<int>(out_.size()));
      for (int i = 0; i < write; ++i) {
        ByteSlots(out_.front(), &t);
        out_.pop_front();
      }
      for (int i = 0; i < c.index; ++i) in_.push_back(ByteSlots(0xFF, &t));
      break;
    }
    case Code(kCommMatchAccess): {
      // wIndex: the ROM command (Match or Overdrive Match); the code from EP2.
      if (out_.size() < 8) break;
      ByteSlots(static_cast<uint8_t>(c.index), &t);
      for (int i = 0; i < 8; ++i) {
        ByteSlots(out_.front(), &t);
        out_.pop_front();
      }
      break;
    }
    case Code(kCommSearchAccess):
      if (result == 0) t = Search(c, t);
      break;
    case Code(kCommPulse):
      // TYPE: the 12 V programming pulse, which a DS9490R has no supply for.
      if (c.value & kCommType) result |= kResultNoProgramVoltage;
      else if (regs_[kStatusEnableFlags] & kEnableSpue) StartPullup(t);
      break;
  }
  if ((c.value & kCommSpu) && !read_straight && (regs_[kStatusEnableFlags] & kEnableSpue)) StartPullup(t);
  if (result != 0 || always_result) Result(result);
  if ((result != 0) && (c.value & kCommF)) {
    out_.clear();
    in_.clear();
    queue_.clear();
  }
  busy_until_us_ = t;
}

// Search Access: EP2 holds the path (a code whose bits say which way to go
// at each discrepancy); each device found goes to EP3 as its eight bytes,
// up to wIndex's high byte of them (SM), and with RTS the discrepancy bits
// of the last pass follow when devices are left to find.
int64_t Ds2490Emulator::Search(const Command& c, int64_t t) {
  if (out_.size() < 8) return t;
  uint8_t path[8];
  for (uint8_t& b : path) {
    b = out_.front();
    out_.pop_front();
  }
  const int wanted = std::max(1, c.index >> 8);
  const uint8_t command = static_cast<uint8_t>(c.index);
  const bool codes_only = (c.value & kCommType) != 0;  // SM: search, no access after it
  int found = 0;
  bool more = false;
  uint8_t discrepancies[8] = {};
  while (found < wanted) {
    if (found > 0) {  // the first pass follows the reset RST asked for, or the host's
      bool present = false;
      t = Reset(t, &present);
      if (!present) {
        Result(faults.shorted ? kResultShort : kResultNoPresence);
        return t;
      }
    }
    ByteSlots(command == 0 ? kSearchRom : command, &t);
    uint8_t rom[8] = {};
    std::fill(std::begin(discrepancies), std::end(discrepancies), uint8_t{0});
    int last_zero = -1;
    bool lost = false;
    for (int i = 0; i < kRomBits; ++i) {
      const bool id = Slot(true, t);
      t += SlotUs();
      const bool cmp = Slot(true, t);
      t += SlotUs();
      bool way = id;
      if (id && cmp) {
        lost = true;  // nobody answered
        break;
      }
      if (!id && !cmp) {
        discrepancies[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        way = (path[i / 8] >> (i % 8)) & 1;
        if (!way) last_zero = i;
      }
      Slot(way, t);
      t += SlotUs();
      if (way) rom[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    if (lost) {
      Result(kResultNoPresence);
      return t;
    }
    in_.insert(in_.end(), std::begin(rom), std::end(rom));
    ++found;
    if (last_zero < 0) {
      more = false;
      break;
    }
    more = true;
    // The next pass goes the other way at the last discrepancy taken as a 0.
    for (int i = 0; i < kRomBits; ++i) {
      const bool bit = i < last_zero ? ((rom[i / 8] >> (i % 8)) & 1) : i == last_zero;
      if (bit) path[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      else path[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    }
    if (!codes_only) break;
  }
  if (more && (c.value & kCommRts)) in_.insert(in_.end(), std::begin(discrepancies), std::end(discrepancies));
  if (!more && found < wanted) Result(kResultEndOfSearch);
  return t;
}

}  // namespace corvalen::emu
