// A program's command-line options as one table: a row an option, with its
// names, its value, the commands that take it and its lines in the help.
// Every program of ours walks its arguments by its table, so each takes
// --opt=value as --opt value and words its refusals alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvalen {

constexpr uint32_t kEveryCommand = ~uint32_t{0};

// Takes an option's value (empty for a flag), or says why not.
using OptionSetter = std::function<Result<void>(const std::string& value)>;

struct OptionRow {
  std::string name{};  // "--port"
  std::string alias{};  // another name for it ("-o"), or empty
  std::string value{};  // the value's name in the help ("NAME"); empty: a flag
  std::string help{};  // its text in the help, lines ended by \n; empty: not listed
  uint32_t commands = kEveryCommand;  // the program's commands that take it, a bit each
  // What the refusal of an option given where it does not belong names as
  // its commands; empty: their names.
  std::string commands_text{};
  // Said when the value is missing (an empty one is none); empty: "NAME
  // needs a value (an empty one is none)".
  std::string refusal{};
  // For completion and the manual: the words the value takes (empty: any),
  // and what else it names.
  std::vector<std::string> choices{};
  enum class Names { kText, kFile, kFolder, kPort } names = Names::kText;
  OptionSetter set{};
};

// Of `known`, the word a mistyped `word` most likely meant: one that starts
// with it, or one a letter or two away (an edit each: a letter left out,
// added, changed or two swapped); empty when none is that close.
std::string ClosestWord(const std::string& word, const std::vector<std::string>& known);

// The setters most rows need: the value kept as given, a flag set.
OptionSetter KeepValue(std::string* field);
OptionSetter SetFlag(bool* field, bool value = true);

class OptionTable {
 public:
  // Every word after it is an operand, one that starts with - too.
  static constexpr const char* kEndOfOptions = "--";

  explicit OptionTable(std::vector<OptionRow> rows) : rows_(std::move(rows)) {}

  // Whether `arg` is an option by its form ("-" alone is an operand:
  // standard input).
  static bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

  // The row named `name`, by its name or its alias; null when none is.
  const OptionRow* Find(const std::string& name) const;

  // Takes the option at args[*i] and its value (the rest of --opt=value, or
  // the next argument, past which *i then stands), or says why not.
  // `taken` gets the row when there is one.
  Result<void> Take(const std::vector<std::string>& args, size_t* i, const OptionRow** taken = nullptr) const;

  // Walks every argument: options by Take, anything else to `operand` in
  // order, and every word after "--"; the first refusal stops it.
  Result<void> Parse(const std::vector<std::string>& args,
                     const std::function<Result<void>(const std::string&)>& operand) const;

  // The listed rows' help: "  -A, NAME VALUE" (a one-letter alias first) and its text from `column` on,
  // on the next line when the name leaves no room.
  std::string Help(size_t column) const;

  const std::vector<OptionRow>& rows() const { return rows_; }

 private:
  std::vector<OptionRow> rows_;
};

// `text` broken into lines of at most `width` characters at its spaces,
// each line ended by \n, as a row's help is written.
std::string WrapText(const std::string& text, size_t width);

}  // namespace corvalen
