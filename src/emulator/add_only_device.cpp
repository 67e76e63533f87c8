#include "emulator/add_only_device.h"

#include <algorithm>

namespace corvalen::emu {
namespace {

constexpr double kProgramMinV = 11.5;
constexpr int64_t kPulseMinUs = 480;
constexpr int64_t kPulseMaxUs = 5000;

}  // namespace

AddOnlyDevice::AddOnlyDevice(const ChipDescription& chip, const RomCode& rom) : OneWireDevice(rom), chip_(chip) {
  memory.assign(chip.memory_size, 0xFF);
  status.assign(chip.status_size, 0xFF);
}

void AddOnlyDevice::OnSelected() {
  received_.clear();
  sending_ = writing_ = awaiting_pulse_ = false;
  out_.clear();
}

// The CRC-8 of command and address, the field from `address` to its end and
// the CRC-8 of those bytes.
void AddOnlyDevice::Answer(const std::vector<uint8_t>& field, int address) {
  out_.push_back(Crc8(received_.data(), received_.size()));
  if (address < static_cast<int>(field.size())) {
    const std::vector<uint8_t> rest(field.begin() + address, field.end());
    out_.insert(out_.end(), rest.begin(), rest.end());
    out_.push_back(Crc8(rest.data(), rest.size()));
  }
  sending_ = true;
}

void AddOnlyDevice::AnswerByPage(int address) {
  out_.push_back(Crc8(received_.data(), received_.size()));
  for (int a = address; a < static_cast<int>(memory.size());) {
    const int end = (a / chip_.page_size + 1) * chip_.page_size;
    const std::vector<uint8_t> part(memory.begin() + a, memory.begin() + std::min<int>(end, memory.size()));
    out_.insert(out_.end(), part.begin(), part.end());
    out_.push_back(Crc8(part.data(), part.size()));
    a = end;
  }
  sending_ = true;
}

void AddOnlyDevice::OnFunctionByte(uint8_t b, int64_t) {
  received_.push_back(b);
  const uint8_t command = received_[0];
  if (command == ds2502::kReadDataCrc8) {
    if (received_.size() == 3) AnswerByPage(received_[1] | received_[2] << 8);
    return;
  }
  const bool read = command == chip_.read_memory || command == chip_.read_status;
  const bool write = command == chip_.write_scratchpad || command == chip_.write_status;
  if (!read && !write) {
    Sleep();
    return;
  }
  if (received_.size() == 3 && read) {
    const int address = received_[1] | received_[2] << 8;
    Answer(command == chip_.read_memory ? memory : status, address);
  } else if (received_.size() == 4 && write) {
    address_ = received_[1] | received_[2] << 8;
    data_ = b;
    out_.push_back(Crc8(received_.data(), received_.size()));
    sending_ = writing_ = awaiting_pulse_ = true;
  } else if (received_.size() > 4 && writing_) {
    // The next byte: the address moves on, and its CRC-8 starts from the
    // address's low byte.
    ++address_;
    data_ = b;
    out_.push_back(Crc8(&b, 1, static_cast<uint8_t>(address_)));
    awaiting_pulse_ = true;
  }
}

void AddOnlyDevice::ProgramPulse(int64_t us, double volts, int64_t) {
  if (!awaiting_pulse_ || !out_.empty()) {
    if (volts >= kProgramMinV) ++pulse_faults.stray;
    return;
  }
  awaiting_pulse_ = false;
  const bool status_write = received_[0] == chip_.write_status;
  std::vector<uint8_t>& field = status_write ? status : memory;
  bool programs = true;
  if (volts < kProgramMinV) {
    ++pulse_faults.low_voltage;
    programs = false;
  } else if (us < kPulseMinUs) {
    ++pulse_faults.short_pulses;
    programs = false;
  } else if (us > kPulseMaxUs) {
    ++pulse_faults.long_pulses;
  }
  const bool inside = address_ < static_cast<int>(field.size());
  const bool guarded = !status_write && inside && !((status[0] >> (address_ / chip_.page_size)) & 1);
  const bool stuck = !status_write && address_ == stuck_address;
  if (programs && inside && !guarded && !stuck) {
    field[address_] &= data_;
    ++bytes_programmed;
  }
  out_.push_back(inside ? field[address_] : 0xFF);
}

uint8_t AddOnlyDevice::NextByte() {
  if (out_.empty()) return 0xFF;
  const uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

}  // namespace corvalen::emu
