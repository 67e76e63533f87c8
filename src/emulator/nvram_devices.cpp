#include "emulator/nvram_devices.h"

#include "core/nvram.h"

namespace corvalen::emu {
namespace {

constexpr int kDs28e05Size = 128;
constexpr int kDs28e05RomCopy = 0x78;
// The counter a page without one sends.
constexpr uint32_t kNoCounter = 0xFFFFFFFF;

}  // namespace

Ds2423Device::Ds2423Device(const RomCode& rom) : ScratchpadEepromDevice(*ChipForFamily(ds2423::kFamilyCode), rom) {}

bool Ds2423Device::OnOwnCommand(uint8_t b) {
  if (b != ds2423::kReadMemoryCounter) return false;
  counting_ = true;
  address_.clear();
  crc_ = Crc16(&b, 1);
  return true;
}

void Ds2423Device::OnSelected() {
  counting_ = false;
  out_.clear();
  ScratchpadEepromDevice::OnSelected();
}

void Ds2423Device::OnFunctionByte(uint8_t b, int64_t now_us) {
  if (!counting_) return ScratchpadEepromDevice::OnFunctionByte(b, now_us);
  if (address_.size() >= 2) return;
  address_.push_back(b);
  crc_ = Crc16(&b, 1, crc_);
  if (address_.size() == 2) next_ = address_[0] | address_[1] << 8;
}

// From next_ to the page's end, its counter, four zeros and the inverted
// CRC-16 (over the command and address too on the first page).
void Ds2423Device::QueuePage() {
  if (next_ >= ds2423::kMemorySize) return;
  const int page = next_ / nvram::kPageSize;
  std::vector<uint8_t> bytes(memory.begin() + next_, memory.begin() + (page + 1) * nvram::kPageSize);
  const int c = page - ds2423::kFirstCounterPage;
  const uint32_t counter = c >= 0 ? counters[c] : kNoCounter;
  for (int k = 0; k < ds2423::kCounterBytes; ++k) bytes.push_back(static_cast<uint8_t>(counter >> (8 * k)));
  bytes.insert(bytes.end(), ds2423::kZeroBytes, 0x00);
  const uint16_t crc = static_cast<uint16_t>(~Crc16(bytes.data(), bytes.size(), crc_));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  out_.push_back(static_cast<uint8_t>(crc));
  out_.push_back(static_cast<uint8_t>(crc >> 8));
  crc_ = 0;
  next_ = (page + 1) * nvram::kPageSize;
}

bool Ds2423Device::Sending() const {
  return counting_ ? address_.size() == 2 : ScratchpadEepromDevice::Sending();
}

uint8_t Ds2423Device::NextByte() {
  if (!counting_) return ScratchpadEepromDevice::NextByte();
  if (out_.empty()) QueuePage();
  if (out_.empty()) return 0xFF;
  const uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

void Ds2423Device::FinishProgramming() {
  const int page = target() / nvram::kPageSize;
  const int c = page - ds2423::kFirstCounterPage;
  if (c == 0 || c == 1) ++counters[c];
  ScratchpadEepromDevice::FinishProgramming();
}

Ds28e05Device::Ds28e05Device(const RomCode& rom) : OneWireDevice(rom) {
  memory.assign(kDs28e05Size, 0xFF);
  std::copy(rom.begin(), rom.end(), memory.begin() + kDs28e05RomCopy);
}

void Ds28e05Device::OnSelected() {
  state_ = State::kCommand;
  received_.clear();
  out_.clear();
}

// A user page whose protection byte is still FFh, or an admin byte (the
// protection and user bytes) still FFh: a protection, once set, stays.
bool Ds28e05Device::Writable(int address) const {
  using namespace ds28e05;
  if (address < kMemorySize) return memory[kProtection + std::min(address / kPageSize / 2, kProtectionSize - 1)] == 0xFF;
  return address < kDs28e05RomCopy - 2 && memory[address] == 0xFF && memory[address + 1] == 0xFF;
}

void Ds28e05Device::OnFunctionByte(uint8_t b, int64_t now_us) {
  using namespace ds28e05;
  switch (state_) {
    case State::kCommand:
      command_ = b;
      received_.clear();
      if (b == kReadMemory || b == kWriteMemory) {
        state_ = State::kAddress;
      } else {
        Sleep();
      }
      break;
    case State::kAddress:
      received_.push_back(b);
      if (received_.size() < 2) break;
      target_ = received_[0] | received_[1] << 8;
      received_.clear();
      if (command_ == kReadMemory) {
        state_ = State::kReadMemory;
      } else {
        target_ &= ~(kSegmentSize - 1) & 0x7F;
        state_ = State::kSegment;
      }
      break;
    case State::kSegment:
    case State::kStatus:
      TakeSegmentByte(b);
      break;
    case State::kReadBack:
      if (b != kRelease) {
        Sleep();
        break;
      }
      StartProgramming(now_us, int64_t{kProgrammingMs} * 1000);
      state_ = State::kProgramming;
      break;
    default:
      break;
  }
}

void Ds28e05Device::TakeSegmentByte(uint8_t b) {
  received_.push_back(b);
  if (received_.size() < static_cast<size_t>(ds28e05::kSegmentSize)) {
    state_ = State::kSegment;
    return;
  }
  out_ = {static_cast<uint8_t>(~received_[0]), static_cast<uint8_t>(~received_[1])};
  state_ = State::kReadBack;
}

bool Ds28e05Device::Sending() const {
  if (state_ == State::kReadMemory) return true;
  const bool queued = state_ == State::kReadBack || state_ == State::kStatus;
  return queued && (!out_.empty() || !BetweenBytes());
}

uint8_t Ds28e05Device::NextByte() {
  if (state_ == State::kReadMemory) return target_ < kDs28e05Size ? memory[target_++] : 0xFF;
  const uint8_t b = out_.empty() ? 0xFF : out_.front();
  if (!out_.empty()) out_.pop_front();
  return b;
}

void Ds28e05Device::FinishProgramming() {
  using namespace ds28e05;
  const bool allowed = Writable(target_);
  if (allowed) {
    ++segments_programmed;
    if (failing_copies > 0) {
      --failing_copies;
    } else if (!copy_does_not_take) {
      memory[target_] = received_[0];
      memory[target_ + 1] = received_[1];
    }
  }
  received_.clear();
  out_ = {allowed ? kSegmentDone : kSegmentFailed};
  state_ = State::kStatus;
  // The next segment follows without a command.
  target_ += kSegmentSize;
}

}  // namespace corvalen::emu
