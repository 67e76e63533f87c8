// A button's caption as its toolkit takes it: both toolkits read "&x" as a
// mnemonic (x underlined), and "&&" as a plain ampersand. The window code's
// captions are plain text, so a binding doubles every ampersand on the way
// in and halves them on the way out.
#pragma once
#include <string>

namespace corvalen::ui {

inline std::string EscapeMnemonics(const std::string& caption) {
  std::string out;
  for (char c : caption) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

inline std::string UnescapeMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace corvalen::ui
