#include "emulator/ds2430_device.h"

namespace corvalen::emu {

using namespace ds2430;

RomCode MakeRom(uint64_t serial, bool bad_crc) {
  RomCode rom{};
  rom[0] = kFamilyCode;
  for (int i = 1; i < 7; ++i) rom[i] = static_cast<uint8_t>(serial >> (8 * (i - 1)));
  rom[7] = Crc8(rom.data(), 7);
  if (bad_crc) rom[7] = static_cast<uint8_t>(~rom[7]);
  return rom;
}

Ds2430Device::Ds2430Device(const RomCode& rom) : rom_(rom) {
  eeprom.fill(0xFF);
  scratchpad.fill(0xFF);
  app_register.fill(0xFF);
  app_scratchpad.fill(0xFF);
}

void Ds2430Device::Enter(Phase phase) {
  phase_ = phase;
  in_byte_ = 0;
  in_bits_ = 0;
  out_bits_ = 8;
}

bool Ds2430Device::Transmitting() const {
  switch (phase_) {
    case Phase::kReadRom:
    case Phase::kReadScratchData:
    case Phase::kReadAppData:
    case Phase::kStatusData:
      return true;
    default:
      return false;
  }
}

// Any slot or reset while a copy is programming aborts it; once its time has
// passed the copy is done.
void Ds2430Device::Activity(int64_t now_us) {
  if (pending_ == Pending::kNone) return;
  if (now_us - pending_since_us_ < kProgrammingUs) {
    pending_ = Pending::kNone;
    return;
  }
  Settle(now_us);
}

void Ds2430Device::Settle(int64_t now_us) {
  if (pending_ == Pending::kNone || now_us - pending_since_us_ < kProgrammingUs) return;
  if (pending_ == Pending::kCopyScratchpad) {
    if (!copy_does_not_take) eeprom = scratchpad;
  } else if (!locked_) {
    app_register = app_scratchpad;
    locked_ = true;
  }
  pending_ = Pending::kNone;
}

void Ds2430Device::Reset(int64_t now_us) {
  if (!present()) return;
  Activity(now_us);
  Enter(Phase::kRomCommand);
}

bool Ds2430Device::SlotBegin(int64_t now_us) {
  in_slot_ = present();
  slot_transmits_ = false;
  if (!in_slot_) return true;
  ++slots_seen_;
  Activity(now_us);
  if (phase_ == Phase::kSearch) {
    if (search_step_ == 2) return true;  // the master writes the direction
    slot_transmits_ = true;
    bool bit = (rom_[search_bit_ / 8] >> (search_bit_ % 8)) & 1;
    return search_step_ == 0 ? bit : !bit;
  }
  if (!Transmitting()) return true;
  slot_transmits_ = true;
  return TransmitBit();
}

void Ds2430Device::SlotSample(bool level, int64_t now_us) {
  if (!in_slot_) return;
  in_slot_ = false;
  if (phase_ == Phase::kSearch && slot_transmits_) {
    ++search_step_;  // the bit and then its complement went out
    return;
  }
  if (slot_transmits_) return;
  ReceiveBit(level, now_us);
}

bool Ds2430Device::TransmitBit() {
  if (out_bits_ == 8) {
    out_byte_ = NextOutByte();
    out_bits_ = 0;
  }
  return (out_byte_ >> out_bits_++) & 1;
}

uint8_t Ds2430Device::NextOutByte() {
  switch (phase_) {
    case Phase::kReadRom:
      return index_ < 8 ? rom_[index_++] : 0xFF;
    case Phase::kReadScratchData: {
      uint8_t b = scratchpad[index_];
      index_ = (index_ + 1) % kEepromSize;
      return b;
    }
    case Phase::kReadAppData: {
      uint8_t b = locked_ ? app_register[index_] : app_scratchpad[index_];
      index_ = (index_ + 1) % kAppRegisterSize;
      return b;
    }
    case Phase::kStatusData:
      if (status_sent_) return 0xFF;
      status_sent_ = true;
      return status();
    default:
      return 0xFF;
  }
}

void Ds2430Device::ReceiveBit(bool bit, int64_t now_us) {
  if (phase_ == Phase::kSearch) {
    bool own = (rom_[search_bit_ / 8] >> (search_bit_ % 8)) & 1;
    if (bit != own) {
      Enter(Phase::kSleep);
      return;
    }
    search_step_ = 0;
    if (++search_bit_ == kRomBits) Enter(Phase::kFunction);
    return;
  }
  if (phase_ == Phase::kIdle || phase_ == Phase::kSleep) return;
  if (bit) in_byte_ |= static_cast<uint8_t>(1u << in_bits_);
  if (++in_bits_ < 8) return;
  uint8_t b = in_byte_;
  in_byte_ = 0;
  in_bits_ = 0;
  OnByte(b, now_us);
}

void Ds2430Device::OnByte(uint8_t b, int64_t now_us) {
  switch (phase_) {
    case Phase::kRomCommand:
    case Phase::kMatchRom:
      OnRomByte(b);
      break;
    case Phase::kFunction:
      OnFunctionCommand(b);
      break;
    default:
      OnMemoryByte(b, now_us);
      break;
  }
}

void Ds2430Device::OnRomByte(uint8_t b) {
  if (phase_ == Phase::kMatchRom) {
    if (b != rom_[index_]) Enter(Phase::kSleep);
    else if (++index_ == 8) Enter(Phase::kFunction);
    return;
  }
  index_ = 0;
  switch (b) {
    case kMatchRom: Enter(Phase::kMatchRom); break;
    case kSkipRom: Enter(Phase::kFunction); break;
    case kReadRom: Enter(Phase::kReadRom); break;
    case kSearchRom:
      search_bit_ = 0;
      search_step_ = 0;
      Enter(Phase::kSearch);
      break;
    default: Enter(Phase::kSleep); break;
  }
}

void Ds2430Device::OnFunctionCommand(uint8_t b) {
  switch (b) {
    case kWriteScratchpad: Enter(Phase::kWriteScratchAddress); break;
    case kReadScratchpad: Enter(Phase::kReadScratchAddress); break;
    case kReadMemory: Enter(Phase::kReadMemoryAddress); break;
    case kCopyScratchpad: Enter(Phase::kCopyKey); break;
    case kWriteAppRegister: Enter(Phase::kWriteAppAddress); break;
    case kReadAppRegister: Enter(Phase::kReadAppAddress); break;
    case kCopyLockAppRegister: Enter(Phase::kLockKey); break;
    case kReadStatusRegister: Enter(Phase::kStatusValidation); break;
    default: Enter(Phase::kSleep); break;
  }
}

void Ds2430Device::StartProgramming(Pending what, int64_t now_us) {
  pending_ = what;
  pending_since_us_ = now_us;
}

// Addresses, data and keys of the memory and register commands.
void Ds2430Device::OnMemoryByte(uint8_t b, int64_t now_us) {
  switch (phase_) {
    case Phase::kWriteScratchAddress:
    case Phase::kReadScratchAddress:
    case Phase::kReadMemoryAddress:
      // Read Memory first refreshes the scratchpad from the EEPROM.
      if (phase_ == Phase::kReadMemoryAddress) scratchpad = eeprom;
      index_ = b & (kEepromSize - 1);
      Enter(phase_ == Phase::kWriteScratchAddress ? Phase::kWriteScratchData : Phase::kReadScratchData);
      break;
    case Phase::kWriteScratchData:
      scratchpad[index_] = b;
      index_ = (index_ + 1) % kEepromSize;
      break;
    case Phase::kWriteAppAddress:
    case Phase::kReadAppAddress:
      index_ = b & (kAppRegisterSize - 1);
      Enter(phase_ == Phase::kWriteAppAddress ? Phase::kWriteAppData : Phase::kReadAppData);
      break;
    case Phase::kWriteAppData:
      if (!locked_) app_scratchpad[index_] = b;
      index_ = (index_ + 1) % kAppRegisterSize;
      break;
    case Phase::kCopyKey:
    case Phase::kLockKey:
      if (b == kValidationKey && !(phase_ == Phase::kLockKey && locked_)) {
        StartProgramming(phase_ == Phase::kCopyKey ? Pending::kCopyScratchpad : Pending::kCopyLock, now_us);
      }
      Enter(Phase::kSleep);
      break;
    case Phase::kStatusValidation:
      status_sent_ = false;
      Enter(b == kStatusValidation ? Phase::kStatusData : Phase::kSleep);
      break;
    default:
      break;
  }
}

}  // namespace corvalen::emu
