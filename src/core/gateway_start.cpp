#include "core/gateway_start.h"

#include "core/connection.h"
#include "core/framed_gateway.h"
#include "core/gateway.h"

namespace corvalen {
namespace {

// A gateway answers nothing but its read packets: after a reset, this long
// without a byte says the far end does not echo what it is sent.
constexpr int kEchoWaitMs = 20;

// A set-up packet that did not go, with the port's reason.
std::string SetupUnsent(SerialLink& link) {
  const IoError e = link.PortError();
  return "the set-up packet could not be sent" + (e.text.empty() ? std::string() : ": " + e.text);
}

using Started = BusResult<BusConnection>;

// The set-up packet; the board's next packet waits out its boot time.
Started StartGateway(SerialLink& link, int64_t opened_at_us, int boot_ms) {
  link.adapter = Adapter::kGateway;
  link.line = LineSettings{};
  Gateway gw(link);
  if (OpResult r = gw.SendSetup(); r != OpResult::kOk) return Started::Failed(r, SetupUnsent(link));
  if (boot_ms > 0) link.HoldOffUntil(opened_at_us + int64_t{boot_ms} * 1000);
  return BusConnection{Adapter::kGateway, "gateway", {}};
}

// Whether a gateway answers: a reset that brings no byte back, then one read
// byte answered with exactly one byte. A passive adapter echoes both, a
// DS2480B waiting at 9600 baud makes nothing of them.
bool GatewayAnswers(SerialLink& link, int64_t opened_at_us, int boot_ms) {
  link.clock().SleepUntilUs(opened_at_us + int64_t{boot_ms} * 1000);
  if (AnswersAGatewayReset(link)) return false;
  Gateway gw(link);
  uint8_t b = 0;
  return gw.ReadByte(&b) == OpResult::kOk;
}

// After the gateway's set-up: the framed mode when the mode asks for it and
// the gateway answers its probe.
Started TryFramed(SerialLink& link, const AdapterStartUp& choice, BusConnection connection) {
  if (choice.mode == GatewayMode::kSpec) return connection;
  link.clock().SleepUntilUs(choice.opened_at_us + int64_t{choice.boot_ms} * 1000);
  link.DiscardInput();
  FramedHello hello;
  FramedProbe probe = ProbeFramedGateway(link, &hello);
  // One byte lost or flipped on the line spoils a probe, and may make it
  // read FF FF: the fast mode, which insists on frames, probes once more,
  // and so does the auto mode after an answer no gateway gives. A gateway
  // of packets alone answers FF FF, and the auto mode probes it once.
  if (probe == FramedProbe::kGarbled || (probe == FramedProbe::kPacketsOnly && choice.mode == GatewayMode::kFast)) {
    if (!EndBrokenStream(link)) return Started::Failed(OpResult::kSendFailed, SetupUnsent(link));
    link.DiscardInput();
    // A garbled answer stands unless the second probe finds the frames.
    const FramedProbe again = ProbeFramedGateway(link, &hello);
    if (again == FramedProbe::kFramed || probe == FramedProbe::kPacketsOnly) probe = again;
  }
  if (probe != FramedProbe::kFramed) {
    link.adapter = Adapter::kGateway;
    if (probe == FramedProbe::kGarbled) {
      // The gateway answers its packets: on in them, saying why.
      (void)EndBrokenStream(link);
      link.DiscardInput();
      connection.slower_because = "the framed mode's probe was answered garbled twice: going on in the packets";
      return connection;
    }
    if (choice.mode == GatewayMode::kFast)
      return Started::Failed(OpResult::kNoReply, "the gateway did not answer as one with the framed mode does");
    return connection;
  }
  link.framed.overdrive = choice.overdrive && (hello.capabilities & frames::kCapOverdrive);
  link.framed.pulse = (hello.capabilities & frames::kCapPulse) != 0;
  link.framed.firmware = std::to_string(hello.major) + "." + std::to_string(hello.minor);
  const Result<void> raised = RaiseFramedRate(link, choice.fast_baud);
  const int baud = raised.ok() ? choice.fast_baud : 115200;
  connection.framed = true;
  connection.description = "gateway, framed mode at " + std::to_string(baud) + " baud (firmware " +
                           std::to_string(hello.major) + "." + std::to_string(hello.minor) + ")";
  connection.slower_because = raised.reason();
  return connection;
}

}  // namespace

bool AnswersAGatewayReset(SerialLink& link) {
  link.DiscardInput();
  Gateway gw(link);
  if (gw.BusReset() != OpResult::kOk) return false;
  link.clock().SleepMs(kEchoWaitMs);
  return link.port_handle->BytesWaiting() != 0;
}

BusResult<BusConnection> StartGatewayAdapter(Connection& connection, AdapterStartUp& start_up) {
  SerialLink& link = connection.serial();
  Started gateway = StartGateway(link, start_up.opened_at_us, start_up.boot_ms);
  if (!gateway.ok()) return gateway;
  if (start_up.looking) {
    if (!GatewayAnswers(link, start_up.opened_at_us, start_up.boot_ms))
      return Started::Failed(OpResult::kNoReply, "no gateway");
    start_up.answered = true;
  }
  return TryFramed(link, start_up, std::move(gateway).value());
}

}  // namespace corvalen
