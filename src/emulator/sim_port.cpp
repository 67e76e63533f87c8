#include "emulator/sim_port.h"

#include <cstring>
#include <vector>

namespace corvalen::emu {
namespace {

constexpr char kLineGone[] = "the simulated line is gone";

}  // namespace

bool SimPort::Write(const uint8_t* data, int n) {
  if (device_.line_gone()) return Failed(0, kLineGone);
  std::vector<Reply> replies;
  device_.Receive(data, n, clock_.NowUs(), line_, replies);
  queue_.insert(queue_.end(), replies.begin(), replies.end());
  return true;
}

bool SimPort::SendBreak(int ms) {
  device_.Break(clock_.NowUs());
  clock_.SleepMs(ms);
  return true;
}

bool SimPort::WaitReadable(int64_t timeout_us) {
  const int64_t now = clock_.NowUs();
  if (queue_.empty() || queue_.front().due_us > now + timeout_us) return BytesWaiting() > 0;
  clock_.SleepUntilUs(queue_.front().due_us);
  return true;
}

int SimPort::BytesWaiting() {
  int64_t now = clock_.NowUs();
  int ready = 0;
  for (const Reply& r : queue_) {
    if (r.due_us > now) break;
    ++ready;
  }
  // Bytes that reached this side before the line went can still be read.
  if (ready == 0 && device_.line_gone()) {
    Failed(0, kLineGone);
    return -1;
  }
  return ready;
}

int SimPort::Read(uint8_t* data, int max) {
  int ready = BytesWaiting();
  if (ready < 0) return -1;
  int n = ready < max ? ready : max;
  for (int i = 0; i < n; ++i) {
    data[i] = queue_.front().byte;
    queue_.pop_front();
  }
  return n;
}

SimGateway::SimGateway() {
  const char* texts[] = {"Corvalen simulated DS2430 no. 1", "Second simulated DS2430 device "};
  const uint64_t serials[] = {0x0000A1B2C3D4, 0x00005E6F7081};
  for (int i = 0; i < 2; ++i) {
    Ds2430Device& d = gateway.bus.Add(MakeRom(serials[i]));
    std::memcpy(d.eeprom.data(), texts[i], kEepromSize);
    d.scratchpad = d.eeprom;
  }
}

std::string SimGateway::Apply(const BusCommand& command, int64_t now_us) {
  if (gateway.mid_packet()) {
    gateway.ChangeBus(now_us, [this, command](OneWireBus& bus, int64_t at_us) {
      replies.push_back(ApplyBusCommand(command, bus, at_us));
    });
    return "";
  }
  std::string reply;
  gateway.ChangeBus(now_us, [&](OneWireBus& bus, int64_t at_us) { reply = ApplyBusCommand(command, bus, at_us); });
  return reply;
}

std::string SimGateway::Control(const std::string& line, int64_t now_us) {
  if (IsBlankControlLine(line)) return "";
  const Result<BusCommand> command = ParseBusCommand(line);
  if (!command.ok()) return "error: " + command.reason();
  return Apply(command.value(), now_us);
}

void SimGateway::ApplyAt(int64_t due_us, const BusCommand& command) {
  gateway.ChangeBusAt(due_us, [this, command](OneWireBus& bus, int64_t now_us) {
    replies.push_back(ApplyBusCommand(command, bus, now_us));
  });
}

}  // namespace corvalen::emu
