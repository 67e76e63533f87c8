#include "ui/desktop.h"

namespace corvalen {

void ScriptedDesktop::Record(const Call& call) {
  calls.push_back(call);
  if (on_call) on_call(call);
}

MbResult ScriptedDesktop::ShowMessage(const MessageRequest& box) {
  Call call;
  call.kind = Call::kMessage;
  call.box = box;
  Record(call);
  if (box.buttons == MbButtons::kOk || answers.empty()) return MbResult::kOk;
  const MbResult answer = answers.front();
  answers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDesktop::FileDialog(Call::Kind kind, const std::string& filter,
                                                       const std::string& initial_name) {
  Call call;
  call.kind = kind;
  call.filter = filter;
  call.initial_name = initial_name;
  Record(call);
  if (file_names.empty()) return std::nullopt;
  std::optional<std::string> name = file_names.front();
  file_names.pop_front();
  return name;
}

std::optional<std::string> ScriptedDesktop::OpenFileName(const std::string& filter, const std::string& initial_name) {
  return FileDialog(Call::kOpenFile, filter, initial_name);
}

std::optional<std::string> ScriptedDesktop::SaveFileName(const std::string& filter, const std::string& initial_name) {
  return FileDialog(Call::kSaveFile, filter, initial_name);
}

void ScriptedDesktop::OpenAddress(const std::string& url) {
  Call call;
  call.kind = Call::kAddress;
  call.address = url;
  Record(call);
}

void ScriptedDesktop::DuringOperation() {
  if (during_operation) during_operation();
}

}  // namespace corvalen
