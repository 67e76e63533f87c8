#include "emulator/eeprom_devices.h"

#include <algorithm>

namespace corvalen::emu {
namespace {

bool Protecting(uint8_t b) { return b == kProtectWrite || b == kProtectEprom; }

// A page or block under protection code `mode`: the memory's byte, the AND
// of both, or what came.
uint8_t Guarded(uint8_t mode, uint8_t held, uint8_t incoming) {
  switch (ProtectionMode(mode)) {
    case PageMode::kWriteProtected: return held;
    case PageMode::kEpromMode: return static_cast<uint8_t>(held & incoming);
    case PageMode::kOpen: break;
  }
  return incoming;
}

const ChipDescription& Chip(uint8_t family) { return *ChipForFamily(family); }

}  // namespace

ScratchpadEepromDevice::ScratchpadEepromDevice(const ChipDescription& chip, const RomCode& rom)
    : OneWireDevice(rom), chip_(chip) {
  memory.assign(chip.address_space, 0xFF);
  scratchpad.assign(chip.scratchpad_size, 0xFF);
}

void ScratchpadEepromDevice::OnSelected() {
  state_ = State::kCommand;
  received_.clear();
  out_.clear();
}

void ScratchpadEepromDevice::Queue(const std::vector<uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void ScratchpadEepromDevice::OnCommand(uint8_t b) {
  command_ = b;
  received_.clear();
  if (b == chip_.write_scratchpad) {
    crc_ = Crc16(&b, 1);
    state_ = State::kWriteAddress;
  } else if (b == chip_.read_scratchpad) {
    std::vector<uint8_t> bytes(3 + chip_.scratchpad_size - offset());
    std::copy(scratchpad.begin() + offset(), scratchpad.end(), bytes.begin() + 3);
    bytes[0] = static_cast<uint8_t>(target_);
    bytes[1] = static_cast<uint8_t>(target_ >> 8);
    bytes[2] = es_;
    Queue(bytes);
    if (chip_.scratchpad_crc) {
      const uint16_t crc = static_cast<uint16_t>(~Crc16(bytes.data(), bytes.size(), Crc16(&b, 1)));
      Queue({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }
    state_ = State::kSendQueued;
  } else if (b == chip_.copy_scratchpad) {
    state_ = State::kCopyAuthorization;
  } else if (b == chip_.read_memory || (chip_.extended_read != 0 && b == chip_.extended_read)) {
    state_ = State::kReadAddress;
  } else if (OnOwnCommand(b)) {
    state_ = State::kDone;
  } else {
    Sleep();
  }
}

void ScratchpadEepromDevice::OnFunctionByte(uint8_t b, int64_t now_us) {
  switch (state_) {
    case State::kCommand:
      OnCommand(b);
      break;
    case State::kWriteAddress:
      received_.push_back(b);
      crc_ = Crc16(&b, 1, crc_);
      if (received_.size() < 2) break;
      target_ = received_[0] | received_[1] << 8;
      es_ = static_cast<uint8_t>(offset());
      next_ = offset();
      wrote_data_ = false;
      read_since_write_ = false;
      state_ = State::kWriteData;
      break;
    case State::kWriteData:
      if (next_ >= chip_.scratchpad_size) break;
      scratchpad[next_] = Load(target_ - offset() + next_, b);
      crc_ = Crc16(&b, 1, crc_);
      es_ = static_cast<uint8_t>(next_);
      wrote_data_ = true;
      if (++next_ == chip_.scratchpad_size) {
        const uint16_t crc = static_cast<uint16_t>(~crc_);
        Queue({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
        state_ = State::kSendQueued;
      }
      break;
    case State::kReadAddress:
      received_.push_back(b);
      if (received_.size() < 2) break;
      next_ = received_[0] | received_[1] << 8;
      read_since_write_ = true;
      if (command_ == chip_.read_memory) {
        state_ = State::kReadMemory;
      } else {
        const uint8_t head[] = {command_, received_[0], received_[1]};
        crc_ = Crc16(head, sizeof head);
        state_ = State::kExtendedRead;
      }
      break;
    case State::kCopyAuthorization:
      received_.push_back(b);
      if (received_.size() < 3) break;
      if (received_ == std::vector<uint8_t>{static_cast<uint8_t>(target_), static_cast<uint8_t>(target_ >> 8), es_} &&
          CopyAllowed()) {
        es_ |= kEsAuthorized;
        StartProgramming(now_us, int64_t{chip_.programming_ms} * 1000);
        state_ = State::kProgramming;
      } else {
        Sleep();
      }
      break;
    default:
      break;
  }
}

bool ScratchpadEepromDevice::Sending() const {
  return state_ == State::kSendQueued || state_ == State::kReadMemory || state_ == State::kExtendedRead ||
         state_ == State::kCopyDone;
}

// The rest of the page at next_, then its inverted CRC-16.
void ScratchpadEepromDevice::QueueNextPage() {
  if (next_ >= WritableEnd(chip_)) return;
  const int page_end = (PageOf(chip_, next_) + 1) * chip_.page_size;
  const std::vector<uint8_t> bytes(memory.begin() + next_, memory.begin() + page_end);
  const uint16_t crc = static_cast<uint16_t>(~Crc16(bytes.data(), bytes.size(), crc_));
  Queue(bytes);
  Queue({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  crc_ = 0;
  next_ = page_end;
}

uint8_t ScratchpadEepromDevice::NextByte() {
  switch (state_) {
    case State::kReadMemory:
      return next_ < static_cast<int>(memory.size()) ? memory[next_++] : 0xFF;
    case State::kExtendedRead:
      if (out_.empty()) QueueNextPage();
      break;
    case State::kCopyDone:
      return kCopyDone;
    default:
      break;
  }
  if (out_.empty()) return 0xFF;
  const uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void ScratchpadEepromDevice::OnReset(bool partial_byte) {
  if (state_ == State::kWriteData && partial_byte) es_ |= kEsPartial;
}

bool ScratchpadEepromDevice::CopyAllowed() const {
  return wrote_data_ && !(es_ & kEsPartial) && target_ - offset() + ending() < WritableEnd(chip_);
}

void ScratchpadEepromDevice::FinishProgramming() {
  ++copies;
  if (failing_copies > 0) {
    --failing_copies;
  } else if (!copy_does_not_take) {
    const int base = target_ - offset();
    for (int i = offset(); i <= ending(); ++i) memory[base + i] = scratchpad[i];
  }
  state_ = State::kCopyDone;
}

Ds2431Device::Ds2431Device(const RomCode& rom) : ScratchpadEepromDevice(Chip(ds2431::kFamilyCode), rom) {
  memory[ds2431::kFactoryByte] = kProtectWrite;
}

uint8_t Ds2431Device::Load(int address, uint8_t incoming) const {
  using namespace ds2431;
  const uint8_t held = memory[address];
  if (address < kMemorySize) return Guarded(memory[kPageProtection + address / kPageSize], held, incoming);
  if (address <= kCopyProtection) return Protecting(held) ? held : incoming;
  if (address == kFactoryByte) return held;
  if (address < kRegisterRow + kRegisterSize) return memory[kFactoryByte] == kProtectEprom ? held : incoming;
  return incoming;
}

bool Ds2431Device::CopyAllowed() const {
  using namespace ds2431;
  if (!ScratchpadEepromDevice::CopyAllowed() || offset() != 0 || ending() != kScratchpadSize - 1) return false;
  if (!Protecting(memory[kCopyProtection])) return true;
  if (target() >= kRegisterRow) return false;
  return memory[kPageProtection + target() / kPageSize] != kProtectWrite;
}

Ds2433Device::Ds2433Device(const RomCode& rom) : ScratchpadEepromDevice(Chip(ds2433::kFamilyCode), rom) {}

Ds28ec20Device::Ds28ec20Device(const RomCode& rom) : ScratchpadEepromDevice(Chip(ds28ec20::kFamilyCode), rom) {
  using namespace ds28ec20;
  std::fill(memory.begin() + kRegisterPage, memory.begin() + kRegisterPage + kRegisterSize, 0x00);
}

uint8_t Ds28ec20Device::Load(int address, uint8_t incoming) const {
  using namespace ds28ec20;
  const uint8_t held = memory[address];
  const int block_bytes = kPagesPerBlock * kPageSize;
  if (address < kMemorySize) return Guarded(memory[kBlockProtection + address / block_bytes], held, incoming);
  if (address >= kFactoryPage || Protecting(memory[kRegisterPageLock])) return held;
  const bool protection_byte = address < kBlockProtection + kBlockCount || address >= kMemoryBlockLock;
  return protection_byte && Protecting(held) ? held : incoming;
}

bool Ds28ec20Device::CopyAllowed() const {
  using namespace ds28ec20;
  if (!ScratchpadEepromDevice::CopyAllowed() || read_since_write()) return false;
  if (target() >= kRegisterPage) return !Protecting(memory[kRegisterPageLock]);
  const int block = target() / (kPagesPerBlock * kPageSize);
  return !(Protecting(memory[kMemoryBlockLock]) && memory[kBlockProtection + block] == kProtectWrite);
}

}  // namespace corvalen::emu
