#include "core/hex_text.h"

namespace corvalen {
namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string HexText(uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]}; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint8_t> ParseHexPair(const std::string& pair) {
  if (pair.size() != 2) return std::nullopt;
  const int hi = HexDigitValue(pair[0]);
  const int lo = HexDigitValue(pair[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi << 4 | lo);
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::optional<uint8_t> b = ParseHexPair(text.substr(i, 2));
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return bytes;
}

Result<std::vector<uint8_t>> ParseHexDataText(const std::string& text) {
  std::vector<uint8_t> bytes;
  int line = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
      ++end;
    const std::string group = text.substr(i, end - i);
    std::optional<std::vector<uint8_t>> got = ParseHexBytes(group);
    if (!got) {
      return Result<std::vector<uint8_t>>::Failed("line " + std::to_string(line) + ": \"" +
                                                  (group.size() > 40 ? group.substr(0, 40) + "..." : group) +
                                                  "\" is not hex digits, two a byte");
    }
    bytes.insert(bytes.end(), got->begin(), got->end());
    i = end;
  }
  return bytes;
}

std::string HexDataText(const std::vector<uint8_t>& bytes) {
  constexpr size_t kBytesPerLine = 16;
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += HexText(bytes[i]);
    text += (i + 1) % kBytesPerLine == 0 || i + 1 == bytes.size() ? '\n' : ' ';
  }
  return text;
}

std::optional<int> ParseCount(const std::string& text, int max) {
  if (text.empty()) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > max) return std::nullopt;
  }
  return static_cast<int>(n);
}

}  // namespace corvalen
