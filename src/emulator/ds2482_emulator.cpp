#include "emulator/ds2482_emulator.h"

#include <algorithm>

namespace corvalen::emu {

using namespace ds2482;

namespace {

constexpr int64_t kOverdriveSlotUs = 10;
constexpr int64_t kOverdriveResetUs = 146;
// Status bits a command's result leaves; 1WB and LL are of the moment.
constexpr uint8_t kResultBits = kStatusPpd | kStatusSd | kStatusRst | kStatusSbr | kStatusTsb | kStatusDir;

int ChannelOfCode(uint8_t code) {
  for (int k = 0; k < kChannels; ++k) {
    if (kChannelCodes[k] == code) return k;
  }
  return -1;
}

}  // namespace

Ds2482Emulator::Ds2482Emulator(OneWireBus& bus) : channels_{&bus} { DeviceReset(); }

Ds2482Emulator::Ds2482Emulator(std::vector<OneWireBus*> channels) : channels_(std::move(channels)) {
  channels_.resize(kChannels, nullptr);
  DeviceReset();
}

void Ds2482Emulator::DeviceReset() {
  config_ = 0;
  status_ = kStatusRst;
  pointer_ = kStatusRegister;
  channel_ = 0;
  started_ = false;
}

uint8_t Ds2482Emulator::status(int64_t now_us) const {
  return static_cast<uint8_t>((status_ & kResultBits) | (busy(now_us) ? kStatus1wb : 0) |
                              (faults.shorted ? 0 : kStatusLl));
}

int64_t Ds2482Emulator::SlotUs() const { return (config_ & kConfig1ws) ? kOverdriveSlotUs : kSlotUs; }

bool Ds2482Emulator::Gone() {
  const int n = transactions_++;
  return faults.gone_at >= 0 && n >= faults.gone_at;
}

void Ds2482Emulator::EndPullup(int64_t now_us) {
  if (pullup_from_us_ < 0) return;
  pulled_up_us_ = std::max<int64_t>(0, now_us - pullup_from_us_);
  pullup_from_us_ = -1;
  config_ = static_cast<uint8_t>(config_ & ~kConfigSpu);
}

int64_t Ds2482Emulator::Begin(int64_t now_us) {
  EndPullup(now_us);
  started_ = true;
  pointer_ = kStatusRegister;
  if (OneWireBus* bus = Bus()) bus->RunChangesDue(now_us);
  return now_us;
}

bool Ds2482Emulator::Slot(bool bit, int64_t t) {
  OneWireBus* bus = Bus();
  if (faults.shorted) return false;
  return bus ? bus->WriteSlot(bit, t) : true;
}

void Ds2482Emulator::OneWireReset(int64_t now_us) {
  const int64_t t = Begin(now_us);
  OneWireBus* bus = Bus();
  if (bus && !faults.shorted) bus->Reset(t);
  const bool present = !faults.shorted && bus && bus->AnyPresent();
  status_ = static_cast<uint8_t>((faults.shorted ? kStatusSd : 0) | (present ? kStatusPpd : 0));
  busy_until_us_ = t + ((config_ & kConfig1ws) ? kOverdriveResetUs : kResetUs);
}

void Ds2482Emulator::SingleBit(bool bit, int64_t now_us) {
  const bool spu = config_ & kConfigSpu;
  int64_t t = Begin(now_us);
  const bool read = Slot(bit, t);
  t += SlotUs();
  status_ = static_cast<uint8_t>((status_ & (kStatusPpd | kStatusSd)) | (read ? kStatusSbr : 0));
  busy_until_us_ = t;
  if (spu) {
    config_ |= kConfigSpu;
    pullup_from_us_ = t;
  }
}

void Ds2482Emulator::WriteByte(uint8_t b, int64_t now_us) {
  const bool spu = config_ & kConfigSpu;
  int64_t t = Begin(now_us);
  // Each slot samples the line as a read slot does: the read data register
  // gets the byte as the bus carried it (a 1 that a device held low reads 0).
  uint8_t level = 0;
  for (int i = 0; i < 8; ++i) {
    if (Slot((b >> i) & 1, t)) level |= static_cast<uint8_t>(1u << i);
    t += SlotUs();
  }
  read_data_ = level;
  status_ &= kStatusPpd | kStatusSd;
  busy_until_us_ = t;
  if (spu) {
    config_ |= kConfigSpu;
    pullup_from_us_ = t;
  }
}

void Ds2482Emulator::ReadByte(int64_t now_us) {
  int64_t t = Begin(now_us);
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i) {
    if (Slot(true, t)) b |= static_cast<uint8_t>(1u << i);
    t += SlotUs();
  }
  read_data_ = b;
  status_ &= kStatusPpd | kStatusSd;
  busy_until_us_ = t;
}

void Ds2482Emulator::Triplet(bool direction, int64_t now_us) {
  int64_t t = Begin(now_us);
  const bool id = Slot(true, t);
  t += SlotUs();
  const bool cmp = Slot(true, t);
  t += SlotUs();
  // The bit read where the two differ, the direction given where both read
  // 0, a 1 where nobody answered.
  const bool way = id != cmp ? id : (id || direction);
  Slot(way, t);
  t += SlotUs();
  status_ = static_cast<uint8_t>((status_ & (kStatusPpd | kStatusSd)) | (id ? kStatusSbr : 0) |
                                 (cmp ? kStatusTsb : 0) | (way ? kStatusDir : 0));
  busy_until_us_ = t;
}

I2cAnswer Ds2482Emulator::Write(const uint8_t* data, int n, int64_t now_us) {
  if (Gone()) return I2cAnswer::kGone;
  if (n < 1) return I2cAnswer::kAck;  // the address alone
  const uint8_t command = data[0];
  const bool busy_now = busy(now_us);
  auto takes = [n](int bytes) { return n == bytes; };
  switch (command) {
    case kDeviceReset:
      if (!takes(1)) return I2cAnswer::kNack;
      EndPullup(now_us);
      busy_until_us_ = now_us;
      DeviceReset();
      return I2cAnswer::kAck;
    case kSetReadPointer: {
      if (!takes(2)) return I2cAnswer::kNack;
      const uint8_t code = data[1];
      const bool known = code == kStatusRegister || code == kReadDataRegister || code == kConfigurationRegister ||
                         (code == kChannelRegister && is_800());
      if (!known) return I2cAnswer::kNack;
      pointer_ = code;
      return I2cAnswer::kAck;
    }
    case kWriteConfiguration: {
      if (!takes(2)) return I2cAnswer::kNack;
      if (busy_now) return I2cAnswer::kAck;
      const uint8_t byte = data[1];
      pointer_ = kConfigurationRegister;
      // The high nibble must be the low one's complement, or nothing changes.
      if ((byte >> 4) != (~byte & 0x0F)) return I2cAnswer::kAck;
      const uint8_t config = byte & 0x0F;
      if (!(config & kConfigSpu)) EndPullup(now_us);
      config_ = config;
      status_ &= static_cast<uint8_t>(~kStatusRst);
      return I2cAnswer::kAck;
    }
    case kChannelSelect: {
      if (!is_800() || !takes(2)) return I2cAnswer::kNack;
      const int k = ChannelOfCode(data[1]);
      if (k < 0) return I2cAnswer::kNack;
      if (busy_now) return I2cAnswer::kAck;
      channel_ = k;
      pointer_ = kChannelRegister;
      return I2cAnswer::kAck;
    }
    case k1WireReset:
      if (!takes(1)) return I2cAnswer::kNack;
      if (!busy_now) OneWireReset(now_us);
      return I2cAnswer::kAck;
    case k1WireReadByte:
      if (!takes(1)) return I2cAnswer::kNack;
      if (!busy_now) ReadByte(now_us);
      return I2cAnswer::kAck;
    case k1WireSingleBit:
      if (!takes(2)) return I2cAnswer::kNack;
      if (!busy_now) SingleBit(data[1] & kBitParameter, now_us);
      return I2cAnswer::kAck;
    case k1WireWriteByte:
      if (!takes(2)) return I2cAnswer::kNack;
      if (!busy_now) WriteByte(data[1], now_us);
      return I2cAnswer::kAck;
    case k1WireTriplet:
      if (!takes(2)) return I2cAnswer::kNack;
      if (!busy_now) Triplet(data[1] & kBitParameter, now_us);
      return I2cAnswer::kAck;
    default:
      return I2cAnswer::kNack;
  }
}

I2cAnswer Ds2482Emulator::Read(uint8_t* data, int n, int64_t now_us) {
  if (Gone()) return I2cAnswer::kGone;
  for (int i = 0; i < n; ++i) {
    switch (pointer_) {
      case kReadDataRegister: data[i] = read_data_; break;
      case kConfigurationRegister: data[i] = config_; break;
      case kChannelRegister: data[i] = kChannelReadBack[channel_]; break;
      default: data[i] = status(now_us); break;
    }
  }
  return I2cAnswer::kAck;
}

}  // namespace corvalen::emu
