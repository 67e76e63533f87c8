#include "core/gateway.h"

#include <cstring>

namespace corvalen {

void Gateway::Pause(int ms) {
  if (ms > 0) link_.clock().SleepMs(ms);
}

OpResult Gateway::WaitUntilSent() { return link_.Drain() ? OpResult::kOk : OpResult::kSendFailed; }

void Gateway::PauseAfterPacket(int ms) {
  if (ms > 0) link_.clock().SleepUntilUs(link_.handed_over_us() + int64_t{ms} * 1000);
}

void Gateway::HoldOffNext(int ms) { link_.HoldOffUntil(link_.clock().NowUs() + int64_t{ms} * 1000); }

OpResult Gateway::Send(const uint8_t* bytes, int n, int pause_ms) {
  if (Stopped()) return OpResult::kStopped;
  std::memcpy(link_.tx_buffer, bytes, n);
  link_.tx_length = n;
  if (!link_.SendPacket()) return OpResult::kSendFailed;
  PauseAfterPacket(pause_ms);
  return OpResult::kOk;
}

OpResult Gateway::SendSetup() { return Send(kGatewaySetup, sizeof kGatewaySetup, 0); }

OpResult Gateway::BusReset(int pause_ms) {
  const uint8_t p[] = {kBusReset};
  return Send(p, 1, pause_ms);
}

OpResult Gateway::WriteByte(uint8_t b, int pause_ms) {
  const uint8_t p[] = {kWriteByte, b};
  return Send(p, 2, pause_ms);
}

OpResult Gateway::WriteBit(bool bit, int pause_ms) {
  const uint8_t p[] = {kWriteBit, static_cast<uint8_t>(bit ? 1 : 0)};
  return Send(p, 2, pause_ms);
}

OpResult Gateway::Read(uint8_t command, uint8_t* reply) {
  // A byte that came before the question is not its answer (line noise, a
  // board's boot chatter, a reply that missed its time): drop it so that it
  // cannot pass for the next reply.
  link_.DiscardInput();
  const uint8_t p[] = {command};
  CORVALEN_TRY(Send(p, 1, kPacketPauseMs));
  if (!link_.ReceiveReply()) return OpResult::kNoReply;
  // The gateway answers a read with one byte; more is not a reply we can trust.
  if (link_.rx_length != 1) return OpResult::kBadReply;
  *reply = link_.rx_buffer[0];
  return OpResult::kOk;
}

OpResult Gateway::ReadByte(uint8_t* b, int pause_after_ms) {
  CORVALEN_TRY(Read(kReadByte, b));
  Pause(pause_after_ms);
  return OpResult::kOk;
}

OpResult Gateway::ReadBit(bool* bit) {
  uint8_t reply = 0;
  CORVALEN_TRY(Read(kReadBit, &reply));
  *bit = reply != kReadBitZero;
  return OpResult::kOk;
}

OpResult Gateway::WriteBlock(const uint8_t* data, int n, int pace_ms, const AfterEach& after_each) {
  for (int k = 0; k < n; ++k) {
    CORVALEN_TRY(WriteByte(data[k], 0));
    if (after_each) after_each(k);
    PauseAfterPacket(pace_ms);
  }
  return OpResult::kOk;
}

OpResult Gateway::WriteByteAndProgram(uint8_t b, int programming_ms) {
  // The programming time runs from when the key has left this machine: a
  // packet that came to the chip within it would abort the copy.
  CORVALEN_TRY(WriteByte(b, 0));
  CORVALEN_TRY(WaitUntilSent());
  PauseAfterPacket(programming_ms);
  HoldOffNext(kCopySettleMs);
  return OpResult::kOk;
}

std::string Gateway::PulseRefusal() const {
  return std::string("the gateway's packets cannot give the 12 V programming pulse an EPROM needs: ") +
         kPulsingAdapters;
}

}  // namespace corvalen
