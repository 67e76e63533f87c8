// corvalen-cli completion bash|zsh|fish: the shells' completion scripts,
// made from the option table, so that each command is offered the options
// it takes and each option the values it takes, and nothing drifts from
// what the parser accepts.
#pragma once
#include <string>

namespace corvalen::cli {

// The script for `shell` ("bash", "zsh" or "fish"); empty for another.
std::string CompletionScript(const std::string& shell);

}  // namespace corvalen::cli
