#include "core/option_table.h"

#include <algorithm>

namespace corvalen {
namespace {

constexpr size_t kMostEdits = 2;   // a word further than this is no typing slip
constexpr size_t kShortestGuess = 3;  // "-x": too short to guess from

// The edits between `a` and `b`: letters left out, added, changed, or two
// neighbours swapped.
size_t Edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestWord(const std::string& word, const std::vector<std::string>& known) {
  if (word.size() < kShortestGuess) return {};
  std::string best;
  size_t best_edits = kMostEdits + 1;
  for (const std::string& k : known) {
    if (k.size() > word.size() && k.compare(0, word.size(), word) == 0) {
      if (best_edits > 0) best = k, best_edits = 0;  // the first that starts with it
      continue;
    }
    const size_t edits = Edits(word, k);
    if (edits < best_edits && edits < k.size() / 2 + 1) best = k, best_edits = edits;
  }
  return best;
}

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
  if (!row) {
    std::vector<std::string> names;
    for (const OptionRow& r : rows_) names.push_back(r.name);
    const std::string closest = ClosestWord(name, names);
    return Refused("unknown option " + name + (closest.empty() ? "" : "; did you mean " + closest + "?"));
  }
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
    const bool letter = row.alias.size() == 2 && row.alias[0] == '-';
    std::string head = "  " + (letter ? row.alias + ", " : "") + row.name + (row.value.empty() ? "" : " " + row.value);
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
