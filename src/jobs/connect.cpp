#include "jobs/connect.h"

#include <utility>
#include <vector>

namespace corvalen {

AdapterPort SplitAdapterPort(const std::string& field) {
  if (constexpr std::string_view kVpp = "vpp:"; field.size() > kVpp.size() && field.compare(0, kVpp.size(), kVpp) == 0) {
    AdapterPort rest = SplitAdapterPort(field.substr(kVpp.size()));
    rest.vpp = true;
    return rest;
  }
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

std::string StartFailureText(AdapterChoice choice, const std::string& port, const std::string& why) {
  const std::string what =
      choice.automatic ? "looking for an adapter" : "setting up the " + AdapterName(choice.adapter);
  return what + " on " + port + ": " + why;
}

BusResult<BusConnection> StartBus(Connection& connection, const BusChoice& choice, int64_t opened_at_us,
                                  int boot_ms) {
  connection.serial().vpp = choice.vpp;
  AdapterStartUp start_up{choice.mode, choice.fast_baud, choice.overdrive, opened_at_us, boot_ms};
  if (!choice.adapter.automatic) return AdapterRow(choice.adapter.adapter).start(connection, start_up);
  start_up.looking = true;
  std::vector<std::string> causes;
  for (Adapter id : NamedAdapters(connection.opening())) {
    start_up.answered = false;
    BusResult<BusConnection> started = AdapterRow(id).start(connection, start_up);
    if (started.ok() || start_up.answered || started.result() == OpResult::kSendFailed) return started;
    causes.push_back(started.reason());
  }
  connection.set_adapter(Adapter::kGateway);
  std::string said;
  for (size_t i = 0; i < causes.size(); ++i)
    said += (i == 0 ? "" : i + 1 == causes.size() ? ", and " : ", ") + causes[i];
  return BusResult<BusConnection>::Failed(OpResult::kNoReply, "no adapter answered: " + said);
}

BusResult<BusConnection> StartBus(SerialLink& link, const BusChoice& choice, int64_t opened_at_us, int boot_ms) {
  Connection connection(link.clock());
  connection.serial() = std::move(link);
  BusResult<BusConnection> started = StartBus(connection, choice, opened_at_us, boot_ms);
  link = std::move(connection.serial());
  return started;
}

}  // namespace corvalen
