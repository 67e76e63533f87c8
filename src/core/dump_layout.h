// Text layout of a dump view: 46-position lines (44 visible characters and a
// CR LF break), four address digits, eight hex pairs, a gap with a bar and
// eight display characters. Bytes go in and come out only at fixed positions,
// so the text never changes length.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/edit_target.h"
#include "core/hex_text.h"

namespace corvalen {

constexpr int kLinePitch = 46;        // 44 visible positions + CR LF
constexpr int kBytesPerLine = 8;
constexpr int kHexColumn = 6;         // first hex digit of byte 0 of a line
constexpr int kCharColumn = 36;       // display character of byte 0
constexpr uint8_t kLowestShownAsIs = 0x1F;

struct DumpLayout {
  static int LineCount(int size) { return (size - 1) / kBytesPerLine + 1; }
  static int HexPos(int k) {
    return kLinePitch * (k / kBytesPerLine) + 3 * (k % kBytesPerLine) + kHexColumn;
  }
  static int CharPos(int k) {
    return kLinePitch * (k / kBytesPerLine) + (k % kBytesPerLine) + kCharColumn;
  }
  // "0008: FF FF ... FF   |   " and eight 0xFF characters, no line break.
  static std::string DefaultLine(int n);
  // All lines of a view of `size` bytes, CR LF between, none at the end.
  static std::string DefaultText(int size);
};

// The byte itself, except that bytes below 0x1F show as 0x1F.
uint8_t DisplayChar(uint8_t b);

// Replaces byte k's display character, then its hex text.
void PutByte(EditTarget& view, int k, uint8_t b);
// Reads the two characters at byte k's hex position; the caret is left there
// with nothing selected. Empty when they are not two hex digits.
std::optional<uint8_t> GetByte(EditTarget& view, int k);

}  // namespace corvalen
