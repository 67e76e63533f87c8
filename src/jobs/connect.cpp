#include "jobs/connect.h"

#include <cctype>

#include "core/framed_gateway.h"
#include "core/gateway.h"

namespace corvalen {
namespace {

// A gateway answers nothing but its read packets: after a reset, this long
// without a byte says the far end does not echo what it is sent.
constexpr int kEchoWaitMs = 20;

OpResult StartGateway(SerialLink& link, int64_t opened_at_us, int boot_ms, BusConnection* connection,
                      std::string* why) {
  link.adapter = Adapter::kGateway;
  link.line = LineSettings{};
  Gateway gw(link);
  if (OpResult r = gw.SendSetup(); r != OpResult::kOk) {
    *why = "the set-up packet could not be sent";
    return r;
  }
  if (boot_ms > 0) link.HoldOffUntil(opened_at_us + int64_t{boot_ms} * 1000);
  *connection = {Adapter::kGateway, "gateway", {}};
  return OpResult::kOk;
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
OpResult TryFramed(SerialLink& link, const BusChoice& choice, int64_t opened_at_us, int boot_ms,
                   BusConnection* connection, std::string* why) {
  if (choice.mode == GatewayMode::kSpec) return OpResult::kOk;
  link.clock().SleepUntilUs(opened_at_us + int64_t{boot_ms} * 1000);
  link.DiscardInput();
  FramedHello hello;
  FramedProbe probe = ProbeFramedGateway(link, &hello);
  // One byte lost or flipped on the line spoils a probe, and may make it
  // read FF FF: the fast mode, which insists on frames, probes once more,
  // and so does the auto mode after an answer no gateway gives. A gateway
  // of packets alone answers FF FF, and the auto mode probes it once.
  if (probe == FramedProbe::kGarbled || (probe == FramedProbe::kPacketsOnly && choice.mode == GatewayMode::kFast)) {
    if (!EndBrokenStream(link)) {
      *why = "the set-up packet could not be sent";
      return OpResult::kSendFailed;
    }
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
      connection->slower_because = "the framed mode's probe was answered garbled twice: going on in the packets";
      return OpResult::kOk;
    }
    if (choice.mode == GatewayMode::kFast) {
      *why = "the gateway did not answer as one with the framed mode does";
      return OpResult::kNoReply;
    }
    return OpResult::kOk;
  }
  link.framed.overdrive = choice.overdrive && (hello.capabilities & frames::kCapOverdrive);
  const Result<void> raised = RaiseFramedRate(link, choice.fast_baud);
  const int baud = raised.ok() ? choice.fast_baud : 115200;
  connection->framed = true;
  connection->description = "gateway, framed mode at " + std::to_string(baud) + " baud (firmware " +
                            std::to_string(hello.major) + "." + std::to_string(hello.minor) + ")";
  connection->slower_because = raised.reason();
  return OpResult::kOk;
}

}  // namespace

AdapterPort SplitAdapterPort(const std::string& field) {
  if (const size_t colon = field.find(':'); colon != std::string::npos) {
    if (std::optional<AdapterChoice> c = ParseAdapterChoice(std::string_view(field).substr(0, colon)))
      return {*c, field.substr(colon + 1)};
  }
  if (const size_t open = field.rfind(" ("); open != std::string::npos && field.back() == ')') {
    if (std::optional<AdapterChoice> c = ParseAdapterChoice(field.substr(open + 2, field.size() - open - 3)))
      return {*c, field.substr(0, open)};
  }
  return {AdapterChoice::kGateway, field};
}

std::string AdapterName(Adapter adapter) {
  switch (adapter) {
    case Adapter::kDs2480b: return "DS2480B";
    case Adapter::kPassive: return "passive adapter";
    case Adapter::kGateway:
    case Adapter::kFramedGateway: break;
  }
  return "gateway";
}

std::optional<GatewayMode> ParseGatewayMode(std::string_view text) {
  if (text == "spec") return GatewayMode::kSpec;
  if (text == "auto") return GatewayMode::kAuto;
  if (text == "fast") return GatewayMode::kFast;
  return std::nullopt;
}

std::string StartFailureText(AdapterChoice choice, const std::string& port, const std::string& why) {
  std::string what;
  switch (choice) {
    case AdapterChoice::kGateway: what = "setting up the gateway"; break;
    case AdapterChoice::kDs2480b: what = "setting up the DS2480B"; break;
    case AdapterChoice::kPassive: what = "setting up the passive adapter"; break;
    case AdapterChoice::kAuto: what = "looking for an adapter"; break;
  }
  return what + " on " + port + ": " + why;
}

bool AnswersAGatewayReset(SerialLink& link) {
  link.DiscardInput();
  Gateway gw(link);
  if (gw.BusReset() != OpResult::kOk) return false;
  link.clock().SleepMs(kEchoWaitMs);
  return link.port_handle->BytesWaiting() != 0;
}

OpResult StartBus(SerialLink& link, const BusChoice& bus_choice, int64_t opened_at_us, int boot_ms,
                  BusConnection* connection, std::string* why) {
  const AdapterChoice choice = bus_choice.adapter;
  AdapterInfo info;
  const auto started = [&](Adapter adapter) {
    *connection = {adapter, info.description, info.slower_because};
    return OpResult::kOk;
  };
  switch (choice) {
    case AdapterChoice::kGateway:
      CORVALEN_TRY(StartGateway(link, opened_at_us, boot_ms, connection, why));
      return TryFramed(link, bus_choice, opened_at_us, boot_ms, connection, why);
    case AdapterChoice::kDs2480b:
      CORVALEN_TRY(StartDs2480b(link, &info, why));
      link.adapter_overdrive = {.wanted = bus_choice.overdrive};
      return started(Adapter::kDs2480b);
    case AdapterChoice::kPassive:
      CORVALEN_TRY(StartPassive(link, &info, why));
      return started(Adapter::kPassive);
    case AdapterChoice::kAuto: break;
  }
  // The gateway first, with exactly its own packets: a gateway sees nothing new.
  if (OpResult r = StartGateway(link, opened_at_us, boot_ms, connection, why); r != OpResult::kOk) return r;
  if (GatewayAnswers(link, opened_at_us, boot_ms)) return TryFramed(link, bus_choice, opened_at_us, boot_ms, connection, why);
  std::string ds2480b_why;
  if (StartDs2480b(link, &info, &ds2480b_why) == OpResult::kOk) {
    link.adapter_overdrive = {.wanted = bus_choice.overdrive};
    return started(Adapter::kDs2480b);
  }
  std::string passive_why;
  if (StartPassive(link, &info, &passive_why) == OpResult::kOk) return started(Adapter::kPassive);
  link.adapter = Adapter::kGateway;
  *why = "no adapter answered: no gateway, " + ds2480b_why + ", and " + passive_why;
  return OpResult::kNoReply;
}

}  // namespace corvalen
