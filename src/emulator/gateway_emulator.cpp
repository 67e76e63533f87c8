#include "emulator/gateway_emulator.h"

#include <algorithm>
#include <cstdio>

#include "core/gateway.h"

namespace corvalen::emu {
namespace {
// What the gateway answers for a 1 bit: anything but kReadBitZero will do,
// and a real gateway's value is not fixed, so cycle through a few.
constexpr uint8_t kOneReplies[] = {0xFF, 0x1F, 0xF1};
}  // namespace

int PacketLength(uint8_t b) {
  switch (b) {
    case kGatewaySetup[0]: return 3;
    case kWriteByte:
    case kWriteBit: return 2;
    default: return 1;  // resets, reads, and unknown bytes, which are skipped
  }
}

void GatewayEmulator::Receive(const uint8_t* data, int n, int64_t now_us,
                              std::vector<Reply>& replies) {
  for (int i = 0; i < n; ++i) {
    if (line_gone()) return;
    if (pending_.empty()) bus.RunChangesDue(now_us);
    pending_.push_back(data[i]);
    if (static_cast<int>(pending_.size()) == PacketLength(pending_[0])) {
      Execute(now_us, replies);
      pending_.clear();
      std::vector<BusChange> changes;
      changes.swap(after_packet_);
      for (BusChange& change : changes) change(bus, now_us);
    }
  }
}

bool GatewayEmulator::ChangeBus(int64_t now_us, BusChange change) {
  if (mid_packet()) {
    after_packet_.push_back(std::move(change));
    return false;
  }
  change(bus, now_us);
  return true;
}

void GatewayEmulator::ChangeBusAt(int64_t due_us, BusChange change) { bus.ChangeAt(due_us, std::move(change)); }

void GatewayEmulator::Execute(int64_t now_us, std::vector<Reply>& replies) {
  const int index = packets_++;
  int reply = -1;
  const uint8_t noise = index == faults.noisy_packet ? faults.noise_mask : 0;
  switch (pending_[0]) {
    case kBusReset: bus.Reset(now_us); break;
    case kWriteByte: bus.WriteByte(pending_[1] ^ noise, now_us); break;
    case kWriteBit: bus.WriteSlot((pending_[1] != 0) != (noise != 0), now_us); break;
    case kReadByte: reply = bus.ReadByte(now_us) ^ noise; break;
    case kReadBit:
      reply = bus.ReadSlot(now_us) != (noise != 0) ? kOneReplies[one_reply_++ % 3] : kReadBitZero;
      break;
    default: break;  // the set-up packet and unknown bytes touch no bus
  }
  if (reply >= 0 && faults.no_reply_from_packet >= 0 && index >= faults.no_reply_from_packet)
    reply = -1;
  if (reply >= 0) {
    int64_t due = now_us;
    if (index == faults.late_reply_packet) due += int64_t{faults.late_reply_ms} * 1000;
    replies.push_back({static_cast<uint8_t>(reply), due});
  }
  if (index == faults.unsolicited_after_packet) replies.push_back({faults.unsolicited_byte, now_us});
  trace.push_back({now_us, pending_, reply});
}

std::string GatewayEmulator::TraceText() const {
  std::string text;
  char buf[32];
  for (const TraceEntry& e : trace) {
    std::snprintf(buf, sizeof buf, "%10lld us ", static_cast<long long>(e.time_us));
    text += buf;
    for (uint8_t b : e.packet) {
      std::snprintf(buf, sizeof buf, " %02X", b);
      text += buf;
    }
    if (e.reply >= 0) {
      std::snprintf(buf, sizeof buf, "  -> %02X", e.reply);
      text += buf;
    }
    text += '\n';
  }
  return text;
}

}  // namespace corvalen::emu
