#include "emulator/onewire_device.h"

namespace corvalen::emu {

void OneWireDevice::Enter(Phase phase) {
  phase_ = phase;
  in_byte_ = 0;
  in_bits_ = 0;
  out_bits_ = 8;
  if (phase == Phase::kFunction) OnSelected();
}

void OneWireDevice::Sleep() { Enter(Phase::kSleep); }

void OneWireDevice::StartProgramming(int64_t now_us, int64_t duration_us) {
  programming_ = true;
  programming_since_us_ = now_us;
  programming_us_ = duration_us;
}

// Any slot or reset while a copy is programming aborts it; once its time has
// passed the copy is done.
void OneWireDevice::Activity(int64_t now_us) {
  if (!programming_) return;
  if (now_us - programming_since_us_ < programming_us_) {
    programming_ = false;
    AbortProgramming();
    return;
  }
  Settle(now_us);
}

void OneWireDevice::Settle(int64_t now_us) {
  if (!programming_ || now_us - programming_since_us_ < programming_us_) return;
  programming_ = false;
  FinishProgramming();
}

void OneWireDevice::PowerOff(int64_t now_us) {
  Settle(now_us);
  if (programming_) {
    programming_ = false;
    AbortProgramming();
  }
  Enter(Phase::kIdle);
  in_slot_ = false;
  leave_after_slots_ = -1;
}

void OneWireDevice::Reset(int64_t now_us, bool low_began_a_slot, bool overdrive_reset) {
  if (!present()) return;
  if (!overdrive_reset) overdrive_ = false;
  Activity(now_us);
  if (phase_ == Phase::kFunction) OnReset((low_began_a_slot ? in_bits_at_slot_ : in_bits_) != 0);
  Enter(overdrive_only() && !overdrive_reset ? Phase::kSleep : Phase::kRomCommand);
}

bool OneWireDevice::Transmitting() const {
  return phase_ == Phase::kReadRom || (phase_ == Phase::kFunction && Sending());
}

bool OneWireDevice::SlotBegin(int64_t now_us) {
  in_bits_at_slot_ = in_bits_;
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

void OneWireDevice::SlotSample(bool level, int64_t now_us) {
  if (!in_slot_) return;
  in_slot_ = false;
  if (phase_ == Phase::kSearch && slot_transmits_) {
    ++search_step_;  // the bit and then its complement went out
    return;
  }
  if (slot_transmits_) return;
  ReceiveBit(level, now_us);
}

bool OneWireDevice::TransmitBit() {
  if (out_bits_ == 8) {
    if (phase_ == Phase::kReadRom) {
      out_byte_ = rom_index_ < 8 ? rom_[rom_index_++] : 0xFF;
    } else {
      out_byte_ = NextByte();
    }
    out_bits_ = 0;
  }
  return (out_byte_ >> out_bits_++) & 1;
}

void OneWireDevice::ReceiveBit(bool bit, int64_t now_us) {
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
  if (phase_ == Phase::kFunction) {
    OnFunctionByte(b, now_us);
  } else {
    OnRomByte(b);
  }
}

void OneWireDevice::OnRomByte(uint8_t b) {
  if (phase_ == Phase::kMatchRom) {
    // One that does not match stays at the speed it was at before.
    if (b != rom_[rom_index_]) {
      overdrive_ = overdrive_ && was_overdrive_;
      Enter(Phase::kSleep);
    } else if (++rom_index_ == 8) {
      Enter(Phase::kFunction);
    }
    return;
  }
  if (phase_ != Phase::kRomCommand) return;
  rom_index_ = 0;
  switch (b) {
    case kMatchRom:
      was_overdrive_ = overdrive_;
      Enter(Phase::kMatchRom);
      break;
    case kSkipRom: Enter(Phase::kFunction); break;
    case kOverdriveMatchRom:
    case kOverdriveSkipRom:
      if (!has_overdrive()) {
        Enter(Phase::kSleep);
        break;
      }
      was_overdrive_ = overdrive_;
      overdrive_ = true;
      Enter(b == kOverdriveMatchRom ? Phase::kMatchRom : Phase::kFunction);
      break;
    case kReadRom: Enter(Phase::kReadRom); break;
    case kSearchRom:
      search_bit_ = 0;
      search_step_ = 0;
      ++searches_heard_;
      Enter(Phase::kSearch);
      break;
    default: Enter(Phase::kSleep); break;
  }
}

}  // namespace corvalen::emu
