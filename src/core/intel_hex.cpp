#include "core/intel_hex.h"

#include <algorithm>
#include <cstdio>

#include "core/hex_text.h"

namespace corvalen {
namespace {

constexpr size_t kRecordOverhead = 5;  // length, address (2), type, checksum
constexpr size_t kBytesPerRecord = 16;
constexpr uint64_t kSegment = 0x10000;

std::string Address(uint64_t a) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<unsigned long long>(a));
  return buf;
}

std::string Trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string Record(uint8_t type, uint16_t address, const uint8_t* data, size_t n) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(n), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address & 0xFF), type};
  r.insert(r.end(), data, data + n);
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  for (uint8_t b : r) text += HexText(b);
  return text + "\n";
}

}  // namespace

Result<IntelHexImage> ReadIntelHex(const std::string& text, uint32_t base, size_t size, uint8_t fill) {
  std::vector<int> given_on(size, 0);  // the line that gave each byte; 0: none yet
  IntelHexImage image;
  image.bytes.assign(size, fill);
  uint64_t upper = 0;             // from the last 02 or 04 record
  bool segment_addressing = false;  // 02: addresses wrap within the 64 KiB segment
  int end_line = 0;
  int line_number = 0;
  auto fail = [&](const std::string& why) {
    return Result<IntelHexImage>::Failed("line " + std::to_string(line_number) + ": " + why);
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = Trimmed(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++line_number;
    if (line.empty()) continue;
    if (end_line) return fail("text after the end-of-file record of line " + std::to_string(end_line));
    if (line[0] != ':') return fail("a record begins with ':'");
    std::optional<std::vector<uint8_t>> r = ParseHexBytes(line.substr(1));
    if (!r) return fail("a record is hex digits, two a byte, after its ':'");
    if (r->size() < kRecordOverhead || r->size() != (*r)[0] + kRecordOverhead) {
      return fail("the record's length byte does not fit its data");
    }
    uint8_t sum = 0;
    for (uint8_t b : *r) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
      const uint8_t want = static_cast<uint8_t>(r->back() - sum);
      return fail("checksum " + HexText(r->back()) + " does not fit the record, whose checksum is " + HexText(want));
    }
    const size_t n = (*r)[0];
    const uint16_t offset = static_cast<uint16_t>((*r)[1] << 8 | (*r)[2]);
    const uint8_t type = (*r)[3];
    const uint8_t* data = r->data() + 4;
    switch (type) {
      case kIhexData:
        for (size_t i = 0; i < n; ++i) {
          const uint64_t low = offset + i;
          const uint64_t address = segment_addressing ? upper + low % kSegment : upper + low;
          if (address < base || address - base >= size) {
            return fail("a byte for address " + Address(address) + ", outside " + Address(base) + "-" +
                        Address(base + size - 1) + (size == 0 ? " (no room at all)" : ""));
          }
          const size_t at = static_cast<size_t>(address - base);
          if (given_on[at]) {
            return fail("address " + Address(address) + " is given a second time (first on line " +
                        std::to_string(given_on[at]) + ")");
          }
          given_on[at] = line_number;
          image.bytes[at] = data[i];
        }
        break;
      case kIhexEndOfFile:
        if (n != 0) return fail("an end-of-file record carries no data");
        end_line = line_number;
        break;
      case kIhexExtendedSegmentAddress:
      case kIhexExtendedLinearAddress: {
        if (n != 2) return fail("an extended address record carries 2 bytes");
        const uint64_t value = static_cast<uint64_t>(data[0]) << 8 | data[1];
        segment_addressing = type == kIhexExtendedSegmentAddress;
        upper = segment_addressing ? value << 4 : value << 16;
        break;
      }
      case kIhexStartSegmentAddress:
      case kIhexStartLinearAddress:
        if (n != 4) return fail("a start address record carries 4 bytes");
        break;
      default:
        return fail("record type " + HexText(type) + " is none of Intel HEX's (00 to 05)");
    }
  }
  if (!end_line) return Result<IntelHexImage>::Failed("no end-of-file record (:00000001FF): the file is cut short");
  for (size_t i = 0; i < size;) {
    if (given_on[i]) {
      ++i;
      continue;
    }
    ByteRange gap{i, i};
    while (gap.end < size && !given_on[gap.end]) ++gap.end;
    image.gaps.push_back(gap);
    i = gap.end;
  }
  return image;
}

std::string WriteIntelHex(const std::vector<uint8_t>& bytes, uint32_t base) {
  std::string text;
  uint64_t upper = 0;
  for (size_t i = 0; i < bytes.size();) {
    const uint64_t address = uint64_t{base} + i;
    if (address / kSegment != upper) {
      upper = address / kSegment;
      const uint8_t value[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)};
      text += Record(kIhexExtendedLinearAddress, 0, value, 2);
    }
    const size_t n = std::min<uint64_t>({kBytesPerRecord, bytes.size() - i, kSegment - address % kSegment});
    text += Record(kIhexData, static_cast<uint16_t>(address % kSegment), bytes.data() + i, n);
    i += n;
  }
  return text + Record(kIhexEndOfFile, 0, nullptr, 0);
}

}  // namespace corvalen
