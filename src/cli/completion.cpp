#include "cli/completion.h"

#include <vector>

#include "cli/options.h"
#include "core/adapter_table.h"
#include "core/option_table.h"

namespace corvalen::cli {
namespace {

// Where serial adapters appear, as shell globs, the stable names first.
constexpr char kPortGlobs[] = "/dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm*";

// A place on the command line that takes options of its own: the command
// as its words stand ("register write", "job create").
struct Context {
  std::string key;
  Command command;
};

std::vector<Context> Contexts() {
  std::vector<Context> out;
  for (int c = 0; c <= static_cast<int>(kLastCommand); ++c) {
    const Command command = static_cast<Command>(c);
    // Of the job's actions only create takes options beyond everyone's.
    out.push_back({command == Command::kJob ? "job create" : CommandName(command), command});
  }
  return out;
}

// The words after a command word, when it takes one.
struct SubWords {
  std::string command;
  std::vector<std::string> words;
};

std::vector<SubWords> Subcommands() {
  std::vector<std::string> topics;
  for (const std::string& w : CommandWords()) {
    if (w != "help") topics.push_back(w);
  }
  return {{"register", {"read", "write"}},
          {"job", {"create", "import", "status", "export"}},
          {"completion", {"bash", "zsh", "fish"}},
          {"help", topics}};
}

std::string Joined(const std::vector<std::string>& words, const char* between = " ") {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// The rows a user types: those with a long name (the -vv row is -v twice).
std::vector<OptionRow> TypedRows() {
  std::vector<OptionRow> rows;
  for (const OptionRow& row : OptionList()) {
    if (row.name.compare(0, 2, "--") == 0) rows.push_back(row);
  }
  return rows;
}

bool Everywhere(const OptionRow& row) { return row.commands == kEveryCommand; }

// A row's names as typed: "--output" and "-o".
std::vector<std::string> Names(const OptionRow& row) {
  std::vector<std::string> names{row.name};
  if (!row.alias.empty()) names.push_back(row.alias);
  return names;
}

// The options offered at `context`; "" is before any command, where only
// everyone's are.
std::vector<std::string> OptionsAt(const std::vector<OptionRow>& rows, const Context* context) {
  std::vector<std::string> names;
  for (const OptionRow& row : rows) {
    if (!Everywhere(row) && (!context || !(row.commands & CommandBit(context->command)))) continue;
    for (const std::string& n : Names(row)) names.push_back(n);
  }
  return names;
}

// The built-in simulated bus, behind each serial adapter that answers
// there as it is (a board that boots is the gateway, SIM itself).
std::vector<std::string> PortWords() {
  std::vector<std::string> words{"SIM"};
  for (const AdapterEntry& row : AdapterTable()) {
    if (row.named() && row.opens == AdapterOpening::kSerialPort && !row.boots)
      words.push_back(std::string(row.words[0]) + ":SIM");
  }
  return words;
}

// The options that take a value, by how it is completed.
std::vector<std::string> NamesOf(const std::vector<OptionRow>& rows, bool (*pick)(const OptionRow&)) {
  std::vector<std::string> names;
  for (const OptionRow& row : rows) {
    if (row.value.empty() || !pick(row)) continue;
    for (const std::string& n : Names(row)) names.push_back(n);
  }
  return names;
}

bool TakesFile(const OptionRow& r) { return r.names == OptionRow::Names::kFile; }
bool TakesFolder(const OptionRow& r) { return r.names == OptionRow::Names::kFolder; }
bool TakesText(const OptionRow& r) { return r.names == OptionRow::Names::kText && r.choices.empty(); }
bool TakesValue(const OptionRow&) { return true; }

constexpr char kHeader[] =
    "corvalen-cli's completion: made by 'corvalen-cli completion %s' from the\n"
    "options the program takes; each command is offered its own options.\n";

std::string Header(const std::string& shell, const char* comment) {
  std::string text(kHeader);
  text.replace(text.find("%s"), 2, shell);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    out += std::string(comment) + " " + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

// The loop that finds the command and its next word, past the options and
// their values: the same in bash and zsh. `first` and `end` bound the
// words before the one completed.
std::string CommandLoop(const std::vector<OptionRow>& rows, const std::string& first, const std::string& end,
                        const std::string& array) {
  return "  local takes_value=\" " + Joined(NamesOf(rows, TakesValue)) + " \"\n"
         "  local i word command=\"\" sub=\"\" skip=0\n"
         "  for ((i = " + first + "; i < " + end + "; i++)); do\n"
         "    word=\"${" + array + "[i]}\"\n"
         "    if ((skip)); then skip=0; continue; fi\n"
         "    [ \"$word\" = \"=\" ] && { skip=1; continue; }\n"
         "    if [[ $word == -* ]]; then\n"
         "      [[ $takes_value == *\" $word \"* && ${" + array + "[i + 1]} != \"=\" ]] && skip=1\n"
         "      continue\n"
         "    fi\n"
         "    [ \"$word\" = \"+\" ] && { command=\"\"; sub=\"\"; continue; }\n"
         "    if [ -z \"$command\" ]; then command=\"$word\"; elif [ -z \"$sub\" ]; then sub=\"$word\"; fi\n"
         "  done\n"
         "  local key=\"$command\"\n"
         "  case \"$command\" in register | job) [ -n \"$sub\" ] && key=\"$command $sub\" ;; esac\n"
         "  [ \"$key\" = \"job create\" ] || [[ $key != job* ]] || key=\"job\"\n";
}

// `case "$key" in` arms giving `var` each context's options.
std::string OptionArms(const std::vector<OptionRow>& rows, const std::string& var, const std::string& indent) {
  std::string out;
  for (const Context& c : Contexts()) {
    out += indent + "\"" + c.key + "\") " + var + "=\"" + Joined(OptionsAt(rows, &c)) + "\" ;;\n";
  }
  out += indent + "*) " + var + "=\"" + Joined(OptionsAt(rows, nullptr)) + "\" ;;\n";
  return out;
}

// `case "$command" in` arms giving `var` the words after a command word.
std::string SubwordArms(const std::string& var, const std::string& indent) {
  std::string out = indent + "\"\") " + var + "=\"" + Joined(CommandWords()) + "\" ;;\n";
  for (const SubWords& s : Subcommands()) {
    out += indent + s.command + ") [ -z \"$sub\" ] && " + var + "=\"" + Joined(s.words) + "\" ;;\n";
  }
  return out;
}

std::string BashScript() {
  const std::vector<OptionRow> rows = TypedRows();
  std::string s = Header("bash", "#");
  s += "# Loaded by bash-completion from its completions folder; it needs none of\n"
       "# bash-completion's own functions.\n\n";
  s += "_corvalen_cli_ports() {\n"
       "  local p\n"
       "  printf '%s\\n' " + Joined(PortWords()) + "\n"
       "  for p in " + kPortGlobs + "; do\n"
       "    [ -e \"$p\" ] && printf '%s\\n' \"$p\"\n"
       "  done\n"
       "}\n\n";
  s += "_corvalen_cli() {\n"
       "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" option=\"\"\n"
       "  ((COMP_CWORD > 0)) && prev=\"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
       "  # --option=value: bash splits it at '=' when '=' is in COMP_WORDBREAKS.\n"
       "  if [ \"$cur\" = \"=\" ]; then\n"
       "    option=\"$prev\"\n"
       "    cur=\"\"\n"
       "  elif [ \"$prev\" = \"=\" ] && ((COMP_CWORD > 1)); then\n"
       "    option=\"${COMP_WORDS[COMP_CWORD - 2]}\"\n"
       "  elif [[ $cur == --*=* ]]; then\n"
       "    option=\"${cur%%=*}\"\n"
       "    cur=\"${cur#*=}\"\n"
       "  else\n"
       "    option=\"$prev\"\n"
       "  fi\n"
       "  local values=\"\"\n"
       "  case \"$option\" in\n";
  for (const OptionRow& row : rows) {
    if (row.choices.empty()) continue;
    s += "    " + Joined(Names(row), " | ") + ") values=\"" + Joined(row.choices) + "\" ;;\n";
  }
  s += "    --port) mapfile -t COMPREPLY < <(compgen -W \"$(_corvalen_cli_ports)\" -- \"$cur\"); return ;;\n";
  s += "    " + Joined(NamesOf(rows, TakesFile), " | ") + ") mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n";
  s += "    " + Joined(NamesOf(rows, TakesFolder), " | ") + ") mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n";
  std::vector<std::string> text = NamesOf(rows, TakesText);
  s += "    " + Joined(text, " | ") + ") COMPREPLY=(); return ;;\n";
  s += "  esac\n"
       "  if [ -n \"$values\" ]; then\n"
       "    mapfile -t COMPREPLY < <(compgen -W \"$values\" -- \"$cur\")\n"
       "    return\n"
       "  fi\n";
  s += CommandLoop(rows, "1", "COMP_CWORD", "COMP_WORDS");
  s += "  if [[ $cur == -* ]]; then\n"
       "    case \"$key\" in\n" + OptionArms(rows, "values", "      ") +
       "    esac\n"
       "    mapfile -t COMPREPLY < <(compgen -W \"$values\" -- \"$cur\")\n"
       "    return\n"
       "  fi\n"
       "  case \"$command\" in\n" + SubwordArms("values", "    ") +
       "  esac\n"
       "  if [ -n \"$values\" ]; then\n"
       "    mapfile -t COMPREPLY < <(compgen -W \"$values\" -- \"$cur\")\n"
       "  else\n"
       "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
       "  fi\n"
       "}\n\n"
       "complete -F _corvalen_cli corvalen-cli\n";
  return s;
}

std::string ZshScript() {
  const std::vector<OptionRow> rows = TypedRows();
  std::string s = "#compdef corvalen-cli\n" + Header("zsh", "#");
  s += "# Autoloaded from a folder of $fpath as _corvalen_cli; sourced, it registers\n"
       "# itself with compdef (after compinit).\n\n";
  s += "_corvalen_cli() {\n"
       "  setopt localoptions nullglob\n"
       "  local cur=\"${words[CURRENT]}\" option=\"${words[CURRENT-1]}\" values=\"\"\n"
       "  if [[ $cur == --*=* ]]; then\n"
       "    option=\"${cur%%=*}\"\n"
       "    compset -P '*='\n"
       "    cur=\"${cur#*=}\"\n"
       "  fi\n"
       "  case \"$option\" in\n";
  for (const OptionRow& row : rows) {
    if (row.choices.empty()) continue;
    s += "    " + Joined(Names(row), " | ") + ") compadd -- " + Joined(row.choices) + "; return ;;\n";
  }
  s += "    --port)\n"
       "      compadd -- " + Joined(PortWords()) + " " + kPortGlobs + "\n"
       "      return ;;\n";
  s += "    " + Joined(NamesOf(rows, TakesFile), " | ") + ") _files; return ;;\n";
  s += "    " + Joined(NamesOf(rows, TakesFolder), " | ") + ") _files -/; return ;;\n";
  s += "    " + Joined(NamesOf(rows, TakesText), " | ") + ") return 1 ;;\n";
  s += "  esac\n";
  s += CommandLoop(rows, "2", "CURRENT", "words");
  s += "  if [[ $cur == -* ]]; then\n"
       "    case \"$key\" in\n" + OptionArms(rows, "values", "      ") +
       "    esac\n"
       "    compadd -- ${=values}\n"
       "    return\n"
       "  fi\n"
       "  case \"$command\" in\n" + SubwordArms("values", "    ") +
       "  esac\n"
       "  if [ -n \"$values\" ]; then compadd -- ${=values}; else _files; fi\n"
       "}\n\n"
       "if [ \"${funcstack[1]}\" = \"_corvalen_cli\" ]; then\n"
       "  _corvalen_cli \"$@\"\n"
       "else\n"
       "  compdef _corvalen_cli corvalen-cli\n"
       "fi\n";
  return s;
}

// A fish word list in single quotes.
std::string FishWords(const std::vector<std::string>& words) { return "'" + Joined(words) + "'"; }

std::string FishScript() {
  const std::vector<OptionRow> rows = TypedRows();
  std::string s = Header("fish", "#");
  s += "# Loaded by fish from its completions folder on the first Tab after corvalen-cli.\n\n";
  s += "# The command being given, as its words stand (\"write\", \"register write\",\n"
       "# \"job create\"), or nothing before one.\n"
       "function __corvalen_cli_key\n"
       "    set -l takes_value " + Joined(NamesOf(rows, TakesValue)) + "\n"
       "    set -l command\n"
       "    set -l sub\n"
       "    set -l skip 0\n"
       "    for word in (commandline -opc)[2..-1]\n"
       "        if test $skip = 1\n"
       "            set skip 0\n"
       "            continue\n"
       "        end\n"
       "        switch $word\n"
       "            case '--*=*'\n"
       "                continue\n"
       "            case '-*'\n"
       "                contains -- $word $takes_value; and set skip 1\n"
       "                continue\n"
       "            case +\n"
       "                set command\n"
       "                set sub\n"
       "                continue\n"
       "        end\n"
       "        if test -z \"$command\"\n"
       "            set command $word\n"
       "        else if test -z \"$sub\"\n"
       "            set sub $word\n"
       "        end\n"
       "    end\n"
       "    switch \"$command\"\n"
       "        case register\n"
       "            test -n \"$sub\"; and set command \"register $sub\"\n"
       "        case job\n"
       "            test \"$sub\" = create; and set command \"job create\"\n"
       "    end\n"
       "    echo $command\n"
       "    echo $sub\n"
       "end\n\n"
       "# True when the command being given is one of the arguments (\"\" for none).\n"
       "function __corvalen_cli_at\n"
       "    contains -- (__corvalen_cli_key)[1] $argv\n"
       "end\n\n"
       "# True right after `command`, before its next word.\n"
       "function __corvalen_cli_after\n"
       "    set -l key (__corvalen_cli_key)\n"
       "    test \"$key[1]\" = $argv[1]; and test -z \"$key[2]\"\n"
       "end\n\n"
       "function __corvalen_cli_ports\n"
       "    printf '%s\\n' " + Joined(PortWords()) + "\n"
       "    for p in " + kPortGlobs + "\n"
       "        test -e $p; and echo $p\n"
       "    end\n"
       "end\n\n"
       "complete -c corvalen-cli -f\n"
       "complete -c corvalen-cli -n '__corvalen_cli_at \"\"' -a " + FishWords(CommandWords()) + "\n";
  for (const SubWords& w : Subcommands()) {
    s += "complete -c corvalen-cli -n '__corvalen_cli_after " + w.command + "' -a " + FishWords(w.words) + "\n";
  }
  s += "complete -c corvalen-cli -n '__corvalen_cli_after job; or __corvalen_cli_at \"job create\"' -F\n"
       "complete -c corvalen-cli -n '__corvalen_cli_at write verify \"register write\" program' -F\n";
  for (const OptionRow& row : rows) {
    std::string line = "complete -c corvalen-cli";
    if (!Everywhere(row)) {
      std::string keys;
      for (const Context& c : Contexts()) {
        if (row.commands & CommandBit(c.command)) keys += " '" + c.key + "'";
      }
      line += " -n \"__corvalen_cli_at" + keys + "\"";
    }
    line += " -l " + row.name.substr(2);
    if (row.alias.size() == 2) line += " -s " + row.alias.substr(1);
    if (!row.value.empty()) {
      if (!row.choices.empty()) line += " -x -a " + FishWords(row.choices);
      else if (row.names == OptionRow::Names::kPort) line += " -x -a '(__corvalen_cli_ports)'";
      else if (row.names == OptionRow::Names::kFile) line += " -r -F";
      else if (row.names == OptionRow::Names::kFolder) line += " -x -a '(__fish_complete_directories)'";
      else line += " -x";
    }
    if (!row.help.empty()) {
      std::string first = row.help.substr(0, row.help.find('\n'));
      std::string quoted;
      for (char ch : first) quoted += ch == '\'' ? std::string("\\'") : std::string(1, ch);
      line += " -d '" + quoted + "'";
    }
    s += line + "\n";
  }
  return s;
}

}  // namespace

std::string CompletionScript(const std::string& shell) {
  if (shell == "bash") return BashScript();
  if (shell == "zsh") return ZshScript();
  if (shell == "fish") return FishScript();
  return {};
}

}  // namespace corvalen::cli
