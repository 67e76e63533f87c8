// The text forms a chip's data is read from and written to besides raw
// bytes: Intel HEX records and hex data text, good and bad cases as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex_text.h"
#include "core/intel_hex.h"

using namespace corvalen;

namespace {

std::vector<uint8_t> Seq(int from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

// The four data records of Intel HEX's well-known example, at 0100h-013Fh.
constexpr char kPublishedExample[] =
    ":10010000214601360121470136007EFE09D2190140\n"
    ":100110002146017E17C20001FF5F16002148011928\n"
    ":10012000194E79234623965778239EDA3F01B2CAA7\n"
    ":100130003F0156702B5E712B722B732146013421C7\n"
    ":00000001FF\n";

}  // namespace

TEST(IntelHex, GoodRecordsArePlacedAtTheirAddresses) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t base;
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // offset, value
    std::vector<ByteRange> gaps;
  } cases[] = {
      {"the published example, whole", kPublishedExample, 0x0100, 0x40,
       {{0x00, 0x21}, {0x01, 0x46}, {0x0F, 0x01}, {0x10, 0x21}, {0x3E, 0x34}, {0x3F, 0x21}}, {}},
      {"the published example in a larger buffer", kPublishedExample, 0x00F8, 0x50,
       {{0x07, 0xFF}, {0x08, 0x21}, {0x47, 0x21}, {0x48, 0xFF}}, {{0, 8}, {0x48, 0x50}}},
      {"gaps between records keep the fill",
       ":0400100010111213A6\n:04000000A0A1A2A376\n:00000001FF\n", 0, 32,
       {{0, 0xA0}, {3, 0xA3}, {4, 0xFF}, {16, 0x10}, {19, 0x13}, {20, 0xFF}}, {{4, 16}, {20, 32}}},
      {"lower case, CRLF, blank lines, blanks around a record",
       "\r\n  :04000000a0a1a2a376  \r\n\r\n:00000001ff\r\n\n", 0, 4, {{0, 0xA0}, {3, 0xA3}}, {}},
      {"an extended linear address (04) lifts the records after it",
       ":020000040001F9\n:03000000010203F7\n:00000001FF\n", 0x10000, 3, {{0, 1}, {2, 3}}, {}},
      {"an extended segment address (02): a record wraps within its segment",
       ":020000021000EC\n:02FFFF00AABB9B\n:00000001FF\n", 0x10000, 0x10000,
       {{0xFFFF, 0xAA}, {0x0000, 0xBB}}, {{1, 0xFFFF}}},
      {"start addresses (03, 05) are taken and not used",
       ":0400000300000000F9\n:0400000500000100F6\n:03000000010203F7\n:00000001FF\n", 0, 3, {{1, 2}}, {}},
      {"only the end record: all of it a gap", ":00000001FF", 0, 8, {{0, 0xFF}}, {{0, 8}}},
  };
  for (const Case& c : cases) {
    const Result<IntelHexImage> image = ReadIntelHex(c.text, c.base, c.size, 0xFF);
    ASSERT_TRUE(image.ok()) << c.what << ": " << image.reason();
    ASSERT_EQ(image.value().bytes.size(), c.size) << c.what;
    for (auto [offset, value] : c.bytes) EXPECT_EQ(image.value().bytes[offset], value) << c.what << " at " << offset;
    EXPECT_EQ(image.value().gaps, c.gaps) << c.what;
  }
}

TEST(IntelHex, BadRecordsAreRefusedWithTheirLine) {
  struct Case { std::string text; uint32_t base; size_t size; const char* says; } cases[] = {
      {"03000000010203F7\n:00000001FF\n", 0, 8, "line 1: a record begins with ':'"},
      {":0300000001020F7\n:00000001FF\n", 0, 8, "line 1: a record is hex digits, two a byte"},
      {":0500000001020300F7\n:00000001FF\n", 0, 8, "line 1: the record's length byte does not fit its data"},
      {":0300000001F7\n:00000001FF\n", 0, 8, "length byte does not fit"},
      {":0000\n", 0, 8, "length byte does not fit"},
      {":03000000010203F8\n:00000001FF\n", 0, 8, "line 1: checksum F8 does not fit the record, whose checksum is F7"},
      {"\n:00000006FA\n:00000001FF\n", 0, 8, "line 2: record type 06 is none of Intel HEX's"},
      {":0100000101FD\n", 0, 8, "line 1: an end-of-file record carries no data"},
      {":0100000401FA\n:00000001FF\n", 0, 8, "line 1: an extended address record carries 2 bytes"},
      {":0100000501F9\n:00000001FF\n", 0, 8, "line 1: a start address record carries 4 bytes"},
      {":0100200001DE\n:00000001FF\n", 0, 32, "line 1: a byte for address 0x0020, outside 0x0000-0x001F"},
      {kPublishedExample, 0x0101, 0x40, "line 1: a byte for address 0x0100, outside 0x0101-0x0140"},
      {":020000040001F9\n:03000000010203F7\n:00000001FF\n", 0, 0x100, "line 2: a byte for address 0x10000"},
      {":04000000A0A1A2A376\n:0100020055A8\n:00000001FF\n", 0, 8,
       "line 2: address 0x0002 is given a second time (first on line 1)"},
      {":03000000010203F7\n:00000001FF\n:00000001FF\n", 0, 8, "line 3: text after the end-of-file record of line 2"},
      {":03000000010203F7\n", 0, 8, "no end-of-file record (:00000001FF): the file is cut short"},
      {"", 0, 8, "no end-of-file record"},
  };
  for (const Case& c : cases) {
    const Result<IntelHexImage> image = ReadIntelHex(c.text, c.base, c.size, 0xFF);
    EXPECT_FALSE(image.ok()) << c.says;
    EXPECT_NE(image.reason().find(c.says), std::string::npos)
        << "wanted \"" << c.says << "\", got \"" << image.reason() << "\"";
  }
}

TEST(IntelHex, WritesRecordsOfSixteenThatReadBack) {
  EXPECT_EQ(WriteIntelHex({0x01, 0x02, 0x03}), ":03000000010203F7\n:00000001FF\n");
  EXPECT_EQ(WriteIntelHex({}), ":00000001FF\n");
  // A record never crosses a 64 KiB boundary; the address's upper half is
  // named before the first byte above it.
  EXPECT_EQ(WriteIntelHex(Seq(0, 20), 0xFFF8),
            ":08FFF8000001020304050607E5\n:020000040001F9\n:0C00000008090A0B0C0D0E0F1011121352\n:00000001FF\n");
  EXPECT_EQ(WriteIntelHex({0xAB}, 0x20000), ":020000040002F8\n:01000000AB54\n:00000001FF\n");
  for (size_t size : {1u, 15u, 16u, 17u, 32u, 144u, 2560u}) {
    for (uint32_t base : {0u, 0x80u, 0xFFF0u}) {
      const std::vector<uint8_t> bytes = Seq(static_cast<int>(size * 7 + base), static_cast<int>(size));
      const std::string text = WriteIntelHex(bytes, base);
      const Result<IntelHexImage> image = ReadIntelHex(text, base, size, 0x00);
      ASSERT_TRUE(image.ok()) << size << " at " << base << ": " << image.reason();
      EXPECT_EQ(image.value().bytes, bytes) << size << " at " << base;
      EXPECT_TRUE(image.value().gaps.empty());
      size_t data_records = 0;
      for (size_t at = text.find(":10"); at != std::string::npos; at = text.find("\n:10", at + 1)) ++data_records;
      if (base == 0) {
        EXPECT_EQ(data_records, size / 16) << "records of 16 bytes";
      }
    }
  }
}

TEST(HexDataText, PairsInGroupsThatBlanksAndLinesSeparate) {
  struct Case { const char* text; std::vector<uint8_t> bytes; const char* says; } cases[] = {
      {"A0 A1\nA2", {0xA0, 0xA1, 0xA2}, nullptr},
      {"a0a1a2\r\n", {0xA0, 0xA1, 0xA2}, nullptr},
      {"A0A1 A2A3\n\t A4\n\n", {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}, nullptr},
      {"", {}, nullptr},
      {" \n\t", {}, nullptr},
      {"A0 A", {}, "line 1: \"A\" is not hex digits, two a byte"},
      {"A0\nA0G1", {}, "line 2: \"A0G1\""},
      {"A0\r\n\r\nA 0", {}, "line 3: \"A\""},
      {"0xA0", {}, "\"0xA0\""},
      {"A0,A1", {}, "\"A0,A1\""},
      {"-1", {}, "\"-1\""},
  };
  for (const Case& c : cases) {
    const Result<std::vector<uint8_t>> got = ParseHexDataText(c.text);
    if (!c.says) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.reason();
      EXPECT_EQ(got.value(), c.bytes) << c.text;
    } else {
      EXPECT_FALSE(got.ok()) << c.text;
      EXPECT_NE(got.reason().find(c.says), std::string::npos) << c.text << ": " << got.reason();
    }
  }
}

TEST(HexDataText, WritesSixteenALineThatReadBack) {
  EXPECT_EQ(HexDataText({0x00, 0x1F, 0xFF}), "00 1F FF\n");
  EXPECT_EQ(HexDataText({}), "");
  const std::vector<uint8_t> bytes = Seq(0xE0, 33);
  const std::string text = HexDataText(bytes);
  EXPECT_EQ(text.substr(0, 48), "E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF\n");
  EXPECT_EQ(text.substr(text.size() - 6), "FF\n00\n");
  EXPECT_EQ(ParseHexDataText(text).value(), bytes);
}

