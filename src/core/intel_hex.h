// Intel HEX, the text form of a memory image that programmers, compilers and
// objcopy write: one record a line, ':' then hex pairs: the data length, a
// 16-bit address, the record type, the data, and a checksum that makes the
// record's bytes sum to 0 modulo 256. A chip's memory is read from and
// written to it as a buffer that stands for a range of addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvalen {

// Record types.
constexpr uint8_t kIhexData = 0x00;
constexpr uint8_t kIhexEndOfFile = 0x01;
constexpr uint8_t kIhexExtendedSegmentAddress = 0x02;
constexpr uint8_t kIhexStartSegmentAddress = 0x03;
constexpr uint8_t kIhexExtendedLinearAddress = 0x04;
constexpr uint8_t kIhexStartLinearAddress = 0x05;

// Offsets into a buffer, from `start` up to but not including `end`.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

struct IntelHexImage {
  // The buffer: `fill` wherever no record gave a byte.
  std::vector<uint8_t> bytes;
  // The offsets no record gave, in order; empty when the records gave every
  // byte. Whether a gap is acceptable is the caller's to say.
  std::vector<ByteRange> gaps;
};

// Reads `text` into a buffer of `size` bytes that stands for the addresses
// `base` to `base + size - 1`. Records: 00 data, placed by the 02 (extended
// segment) or 04 (extended linear) address record before them; 03 and 05
// start addresses, taken and not used; 01 the end, which must come, and
// come last. Blank lines, blanks around a record and a CR before each line
// end are allowed. Fails, with "line N: reason", for a line that
// is no record, a length or checksum that does not fit, an unknown record
// type, a byte outside the buffer's addresses, an address given twice (which
// of two values was meant is unknowable), text after the end record, or no
// end record at all (a file cut short).
Result<IntelHexImage> ReadIntelHex(const std::string& text, uint32_t base, size_t size, uint8_t fill);

// `bytes` for the addresses from `base`: data records of up to 16 bytes that
// never cross a 64 KiB boundary, an extended linear address record (04)
// before the first byte above 64 KiB and wherever the address's upper half
// changes, then the end record. Upper-case hex, each line ending in "\n".
std::string WriteIntelHex(const std::vector<uint8_t>& bytes, uint32_t base = 0);

}  // namespace corvalen
