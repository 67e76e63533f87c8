#include "core/dump_layout.h"

namespace corvalen {
uint8_t DisplayChar(uint8_t b) { return b < kLowestShownAsIs ? kLowestShownAsIs : b; }

std::string DumpLayout::DefaultLine(int n) {
  int address = n * kBytesPerLine;
  std::string line = HexText(static_cast<uint8_t>(address >> 8)) + HexText(static_cast<uint8_t>(address));
  line += ": FF FF FF FF FF FF FF FF   |   ";
  line += std::string(kBytesPerLine, '\xFF');
  return line;
}

std::string DumpLayout::DefaultText(int size) {
  std::string text;
  for (int n = 0; n < LineCount(size); ++n) {
    if (n) text += "\r\n";
    text += DefaultLine(n);
  }
  return text;
}

void PutByte(EditTarget& view, int k, uint8_t b) {
  view.SetSelStart(DumpLayout::CharPos(k));
  view.SetSelLength(1);
  view.SetSelText(std::string(1, static_cast<char>(DisplayChar(b))));
  view.SetSelStart(DumpLayout::HexPos(k));
  view.SetSelLength(2);
  view.SetSelText(HexText(b));
}

std::optional<uint8_t> GetByte(EditTarget& view, int k) {
  view.SetSelStart(DumpLayout::HexPos(k));
  view.SetSelLength(2);
  std::string pair = view.SelText();
  view.SetSelLength(0);
  return ParseHexPair(pair);
}

}  // namespace corvalen
