// Windows-1251 code page: the one-byte character set of the dump views.
// Every byte maps to exactly one Unicode code point and back; the single
// unassigned byte 0x98 maps to U+0098 so that no byte is lost.
#pragma once
#include <cstdint>
#include <optional>

namespace corvalen {

char32_t Cp1251ToUnicode(uint8_t byte);
// Empty when the code point has no Windows-1251 byte.
std::optional<uint8_t> UnicodeToCp1251(char32_t code_point);

}  // namespace corvalen
