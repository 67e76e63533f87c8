#include "core/cp1251_view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cp1251.h"
#include "core/hex_editor.h"

namespace corvalen {
namespace {

// The code points of UTF-8 text; a malformed sequence is one U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool good = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; good && k <= extra; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) good = false;
      else c = (c << 6) | (next & 0x3F);
    }
    if (!good) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

void PutUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A view position (a break counts two) for a character position.
int ViewPos(const std::vector<char32_t>& chars, int at) {
  const int end = std::clamp(at, 0, static_cast<int>(chars.size()));
  return end + static_cast<int>(std::count(chars.begin(), chars.begin() + end, U'\n'));
}

// A character position for a view position: one inside a break stands
// behind it, one past the end at the end.
int CharPos(const std::vector<char32_t>& chars, int pos) {
  int at = 0;
  for (int left = std::max(pos, 0); left > 0 && at < static_cast<int>(chars.size()); ++at) {
    left -= chars[static_cast<size_t>(at)] == U'\n' ? 2 : 1;
  }
  return at;
}

}  // namespace

std::string Cp1251ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out.push_back('\n');
      ++i;
      continue;
    }
    PutUtf8(Cp1251ToUnicode(b), &out);
  }
  return out;
}

std::string Utf8ToCp1251(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : CodePoints(text)) {
    if (c == U'\n') out += "\r\n";
    else out.push_back(static_cast<char>(UnicodeToCp1251(c).value_or('?')));
  }
  return out;
}

int TypedCp1251(long code_point) {
  if (code_point < 0) return kNoCp1251Char;
  if (code_point < 0x20) return static_cast<int>(code_point);
  const auto byte = UnicodeToCp1251(static_cast<char32_t>(code_point));
  return byte ? *byte : kNoCp1251Char;
}

std::string Cp1251View::Text() const { return Utf8ToCp1251(text_.Utf8Text()); }

int Cp1251View::SelStart() const { return ViewPos(CodePoints(text_.Utf8Text()), text_.SelectionStart()); }

void Cp1251View::SetSelStart(int pos) {
  const int at = CharPos(CodePoints(text_.Utf8Text()), pos);
  text_.Select(at, at);
}

int Cp1251View::SelLength() const {
  const std::vector<char32_t> chars = CodePoints(text_.Utf8Text());
  return ViewPos(chars, text_.SelectionEnd()) - ViewPos(chars, text_.SelectionStart());
}

void Cp1251View::SetSelLength(int len) {
  const std::vector<char32_t> chars = CodePoints(text_.Utf8Text());
  const int start = ViewPos(chars, text_.SelectionStart());
  text_.Select(CharPos(chars, start), CharPos(chars, start + std::max(len, 0)));
}

std::string Cp1251View::SelText() const {
  return Text().substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength()));
}

void Cp1251View::SetSelText(const std::string& text) { text_.ReplaceSelection(Cp1251ToUtf8(text)); }

void Cp1251View::Append(const std::string& text) {
  const int end = static_cast<int>(CodePoints(text_.Utf8Text()).size());
  text_.Select(end, end);
  text_.ReplaceSelection(Cp1251ToUtf8(text));
}

void Cp1251View::Clear() { text_.SetUtf8Text({}); }

}  // namespace corvalen
