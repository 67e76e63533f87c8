#include "emulator/add_only_device.h"

#include <algorithm>

namespace corvalen::emu {

AddOnlyDevice::AddOnlyDevice(const ChipDescription& chip, const RomCode& rom) : OneWireDevice(rom), chip_(chip) {
  memory.assign(chip.memory_size, 0xFF);
  status.assign(chip.status_size, 0xFF);
}

void AddOnlyDevice::OnSelected() {
  received_.clear();
  sending_ = false;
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
  const bool write = command == chip_.write_scratchpad || command == ds2502::kWriteStatus;
  if (!read && !write) {
    Sleep();
    return;
  }
  if (received_.size() == 3 && read) {
    const int address = received_[1] | received_[2] << 8;
    Answer(command == chip_.read_memory ? memory : status, address);
  } else if (received_.size() == 4 && write) {
    // The CRC-8 of command, address and data; the programming pulse that
    // would follow never comes.
    out_.push_back(Crc8(received_.data(), received_.size()));
    sending_ = true;
  }
}

uint8_t AddOnlyDevice::NextByte() {
  if (out_.empty()) return 0xFF;
  const uint8_t b = out_.front();
  out_.pop_front();
  return b;
}

}  // namespace corvalen::emu
