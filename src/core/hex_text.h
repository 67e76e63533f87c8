// Hex text as the tool writes and reads it: two upper-case digits a byte,
// either case accepted back. The one parser for every hex text a user types
// (dump views, ROM codes, command-line data), so all of them are equally strict.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvalen {

// Two upper-case hex digits, high nibble first.
std::string HexText(uint8_t b);
// 0-15 for a hex digit in either case, -1 for anything else.
int HexDigitValue(char c);
// Two hex digits in either case, high nibble first; empty if either is not one.
std::optional<uint8_t> ParseHexPair(const std::string& pair);
// An even number of hex digits and nothing else (no sign, no "0x", no blanks);
// empty for any other text.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text);
// Bytes as a hex data file holds them: hex pairs as ParseHexBytes takes them
// (the rule of a command line's hex bytes), in groups that blanks, tabs and
// line ends may separate; a byte never spans two groups. Anything else is
// refused, naming the line and the group at fault.
Result<std::vector<uint8_t>> ParseHexDataText(const std::string& text);
// `bytes` as hex data text: 16 a line as "A0 A1 A2", each line ending in "\n".
std::string HexDataText(const std::vector<uint8_t>& bytes);
// A count typed as decimal digits and nothing else, at most `max`; empty for
// "", "-1", "+1", "3x" or anything larger (no wrap-around, however long).
std::optional<int> ParseCount(const std::string& text, int max);

}  // namespace corvalen
