#include "core/option_table.h"

namespace corvalen {

OptionSetter KeepValue(std::string* field) {
  return [field](const std::string& value) -> Result<void> {
    *field = value;
    return {};
  };
}

OptionSetter SetFlag(bool* field, bool value) {
  return [field, value](const std::string&) -> Result<void> {
    *field = value;
    return {};
  };
}

const OptionRow* OptionTable::Find(const std::string& name) const {
  for (const OptionRow& row : rows_) {
    if (row.name == name || (!row.alias.empty() && row.alias == name)) return &row;
  }
  return nullptr;
}

Result<void> OptionTable::Take(const std::vector<std::string>& args, size_t* i, const OptionRow** taken) const {
  const std::string& arg = args[*i];
  std::string name = arg;
  bool inline_value = false;
  std::string value;
  if (const size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    inline_value = true;
  }
  const OptionRow* row = Find(name);
  if (taken) *taken = row;
  if (!row) return Refused("unknown option " + name);
  if (row->value.empty()) {
    if (inline_value) return Refused(name + " takes no value");
  } else if (!inline_value) {
    // An empty value (a script's unset variable) is no value either: it
    // must not pass for the option left out.
    if (*i + 1 < args.size() && !args[*i + 1].empty()) value = args[++*i];
  }
  if (!row->value.empty() && value.empty()) {
    return Refused(row->refusal.empty() ? name + " needs a value (an empty one is none)" : row->refusal);
  }
  return row->set ? row->set(value) : Result<void>();
}

Result<void> OptionTable::Parse(const std::vector<std::string>& args,
                                const std::function<Result<void>(const std::string&)>& operand) const {
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!operands_only && args[i] == kEndOfOptions) {
      operands_only = true;
      continue;
    }
    Result<void> taken = !operands_only && IsOption(args[i]) ? Take(args, &i) : operand(args[i]);
    if (!taken.ok()) return taken;
  }
  return {};
}

std::string OptionTable::Help(size_t column) const {
  std::string out;
  const std::string indent(column, ' ');
  for (const OptionRow& row : rows_) {
    if (row.help.empty()) continue;
    std::string head = "  " + row.name + (row.value.empty() ? "" : " " + row.value);
    if (head.size() + 1 > column) head += "\n" + indent;
    else head.append(column - head.size(), ' ');
    out += head;
    for (size_t at = 0; at < row.help.size();) {
      size_t end = row.help.find('\n', at);
      if (end == std::string::npos) end = row.help.size();
      if (at > 0) out += indent;
      out += row.help.substr(at, end - at) + "\n";
      at = end + 1;
    }
  }
  return out;
}

std::string WrapText(const std::string& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return line.empty() ? out : out + line + "\n";
}

}  // namespace corvalen
