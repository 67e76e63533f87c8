// The gateway's packet forms and the pacing kept between them: the bus
// master that speaks the gateway's packets (reset, write and read a byte or
// a bit), each followed by the pause its protocol asks for.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/bus_master.h"
#include "core/serial_link.h"

namespace corvalen {

constexpr uint8_t kGatewaySetup[] = {0x0A, 0x08, 0x03};
constexpr uint8_t kBusReset = 0x60;
constexpr uint8_t kWriteByte = 0x61;
constexpr uint8_t kReadByte = 0x62;
constexpr uint8_t kWriteBit = 0x63;
constexpr uint8_t kReadBit = 0x64;
constexpr uint8_t kReadBitZero = 0x0F;  // any other ReadBit reply is a 1

// A gateway built on an Arduino resets when its port is opened, and its
// boot loader listens for about a second before the firmware runs.
constexpr int kGatewayBootMs = 1500;

// The copy key reaches the chip a good half millisecond after its packet (a
// gateway writes it slot by slot), later still when a USB adapter or a busy
// machine holds the key back a few milliseconds; a packet that comes before
// the programming time is over aborts the copy. So whatever comes next
// waits this long past the programming time.
constexpr int kCopySettleMs = 5;

// Builds each packet in the link's tx_buffer, sends it and pauses afterwards:
// a packet's pause runs from when the link handed it over, so the time the
// system spends in the write is not added to it.
class Gateway : public BusMaster {
 public:
  // A stop never splits a packet nor cuts a pause short: a copy that was
  // keyed gets its whole programming time before the step after it sees
  // the stop.
  explicit Gateway(SerialLink& link, const std::atomic<bool>* stop = nullptr) : BusMaster(stop), link_(link) {}

  std::string name() const override { return "gateway"; }
  // Its packets have no pulse.
  std::string PulseRefusal() const override;

  OpResult SendSetup();  // no pause follows
  OpResult BusReset(int pause_ms = kPacketPauseMs);
  OpResult Reset(int pace_ms = kPacketPauseMs) override { return BusReset(pace_ms); }
  OpResult WriteByte(uint8_t b, int pause_ms = kPacketPauseMs) override;
  OpResult WriteBit(bool bit, int pause_ms = kPacketPauseMs) override;
  // Packet, 1 ms, reply, then `pause_after_ms`.
  OpResult ReadByte(uint8_t* b, int pause_after_ms = kPacketPauseMs) override;
  // Packet, 1 ms, reply; the search sends its next packet at once.
  OpResult ReadBit(bool* bit) override;
  // Each byte's pause runs from its hand-over, with `after_each` heard
  // before it.
  OpResult WriteBlock(const uint8_t* data, int n, int pace_ms = kPacketPauseMs,
                      const AfterEach& after_each = nullptr) override;
  // The key's packet, then the programming time from when it has left this
  // machine, and kCopySettleMs more before the next packet.
  OpResult WriteByteAndProgram(uint8_t b, int programming_ms) override;
  void Pause(int ms);
  // Waits until the packet just sent has left the machine, so that the pause
  // after it runs from then: a packet that a busy machine or a USB adapter
  // held back must not reach the gateway together with the next one.
  OpResult WaitUntilSent();
  // The pause after the packet just sent, counted from when it was handed over.
  void PauseAfterPacket(int ms);
  // The next packet, whenever it comes, goes no earlier than `ms` from now;
  // the operation itself does not wait for it.
  void HoldOffNext(int ms);

 private:
  OpResult Send(const uint8_t* bytes, int n, int pause_ms);
  OpResult Read(uint8_t command, uint8_t* reply);
  SerialLink& link_;
};

}  // namespace corvalen
