// Tables of the rules that need no window: code page, dump layout, CRC,
// search decisions, ROM text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cp1251.h"
#include "core/onewire.h"
#include "core/dump_layout.h"
#include "core/hex_text.h"
#include "core/option_table.h"
#include "core/search.h"

using namespace corvalen;

TEST(Cp1251, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    char32_t u = Cp1251ToUnicode(static_cast<uint8_t>(b));
    ASSERT_EQ(UnicodeToCp1251(u), b) << "byte " << b;
  }
  EXPECT_EQ(Cp1251ToUnicode(0xFF), U'я');
  EXPECT_EQ(Cp1251ToUnicode(0xC0), U'А');
  EXPECT_EQ(Cp1251ToUnicode(0x88), U'€');
  EXPECT_EQ(Cp1251ToUnicode(0xB9), U'№');
  EXPECT_EQ(Cp1251ToUnicode(0x98), U'\u0098');
  EXPECT_FALSE(UnicodeToCp1251(U'ä'));
  EXPECT_FALSE(UnicodeToCp1251(U'中'));
}

TEST(DumpLayout, DefaultTexts) {
  std::string data = DumpLayout::DefaultText(32);
  EXPECT_EQ(data.size(), 182u);
  EXPECT_EQ(DumpLayout::DefaultText(8).size(), 44u);
  const std::string tail = ": FF FF FF FF FF FF FF FF   |   " + std::string(8, '\xFF');
  EXPECT_EQ(data, "0000" + tail + "\r\n0008" + tail + "\r\n0010" + tail + "\r\n0018" + tail);
  EXPECT_EQ(DumpLayout::LineCount(32), 4);
  EXPECT_EQ(DumpLayout::LineCount(33), 5);
  EXPECT_EQ(DumpLayout::LineCount(1), 1);
}

TEST(DumpLayout, BytePositions) {
  struct { int k, hex, chr; } cases[] = {
      {0, 6, 36}, {7, 27, 43}, {8, 52, 82}, {9, 55, 83}, {31, 165, 181},
  };
  for (auto c : cases) {
    EXPECT_EQ(DumpLayout::HexPos(c.k), c.hex) << c.k;
    EXPECT_EQ(DumpLayout::CharPos(c.k), c.chr) << c.k;
  }
}

TEST(DumpLayout, ByteToText) {
  struct { uint8_t b; const char* hex; uint8_t shown; } cases[] = {
      {0x00, "00", 0x1F}, {0x05, "05", 0x1F}, {0x1E, "1E", 0x1F}, {0x1F, "1F", 0x1F},
      {0x20, "20", 0x20}, {0x41, "41", 'A'},  {0xAB, "AB", 0xAB}, {0xFF, "FF", 0xFF},
  };
  for (auto c : cases) {
    EXPECT_EQ(HexText(c.b), c.hex);
    EXPECT_EQ(DisplayChar(c.b), c.shown) << int(c.b);
  }
}

TEST(DumpLayout, TextToByte) {
  struct { const char* text; int value; } cases[] = {
      {"aB", 0xAB}, {"A5", 0xA5}, {"a5", 0xA5}, {"00", 0x00}, {"ff", 0xFF},
      {"G1", -1},   {" 1", -1},   {"1", -1},    {"1x", -1},   {"", -1},
  };
  for (auto c : cases) {
    auto v = ParseHexPair(c.text);
    EXPECT_EQ(v ? int(*v) : -1, c.value) << c.text;
  }
}

TEST(DumpLayout, PutByteKeepsLengthAndGetByteReadsItBack) {
  TextEditTarget view(DumpLayout::DefaultText(32));
  for (int k = 0; k < 32; ++k) PutByte(view, k, static_cast<uint8_t>(k * 7));
  EXPECT_EQ(view.Text().size(), 182u);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(GetByte(view, k), static_cast<uint8_t>(k * 7));
    EXPECT_EQ(view.SelStart(), DumpLayout::HexPos(k));
    EXPECT_EQ(view.SelLength(), 0);
  }
  PutByte(view, 9, 0x41);
  EXPECT_EQ(view.Text().substr(55, 2), "41");
  EXPECT_EQ(view.Text()[83], 'A');
  EXPECT_EQ(view.SelStart(), 57);  // behind the last text replaced
  // The layout around the bytes is untouched.
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(view.Text().substr(46 * n + 28, 8), std::string(1, view.Text()[46 * n + 28]) + "   |   ");
  }
}

TEST(Crc8, PublishedRomCodes) {
  // The worked example of Maxim's application note 27, and a second code.
  const RomCode codes[] = {
      {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2},
      {0x28, 0xFF, 0x4C, 0x0A, 0x63, 0x16, 0x03, 0x7E},
  };
  for (const RomCode& code : codes) {
    EXPECT_EQ(Crc8(code.data(), 7), code[7]);
    uint8_t crc = 0;
    for (int j = 0; j < 64; ++j) crc = CrcShiftBit(crc, (code[j / 8] >> (j % 8)) & 1);
    EXPECT_EQ(crc, 0);
    RomCode bad = code;
    bad[7] ^= 0x01;
    crc = 0;
    for (int j = 0; j < 64; ++j) crc = CrcShiftBit(crc, (bad[j / 8] >> (j % 8)) & 1);
    EXPECT_NE(crc, 0);
  }
}

TEST(Search, DecisionTable) {
  struct { bool id, cmp; int j, last_discrepancy; bool previous; int dir; int last_zero; } cases[] = {
      {0, 1, 5, -1, false, 0, -1},
      {1, 0, 5, -1, false, 1, -1},
      {1, 1, 5, -1, false, -2, -1},  // two ones
      {0, 0, 5, 5, false, 1, -1},    // at the last discrepancy: the 1 branch
      {0, 0, 7, 5, false, 0, 7},     // beyond it: 0, remembered
      {0, 0, 3, 5, false, 0, 3},     // below it: the previous choice, a 0 remembered
      {0, 0, 3, 5, true, 1, -1},     // below it: the previous choice 1
  };
  for (auto c : cases) {
    SearchState s;
    s.last_discrepancy = c.last_discrepancy;
    s.SetBit(c.j, c.previous);
    auto d = s.Settle(c.id, c.cmp, c.j);
    EXPECT_EQ(d ? int(*d) : -2, c.dir) << c.id << c.cmp << " j=" << c.j;
    EXPECT_EQ(s.last_zero, c.last_zero) << c.id << c.cmp << " j=" << c.j;
  }
}

TEST(HexText, OnlyHexDigitsTwoAByteAreBytes) {
  struct { const char* text; std::vector<uint8_t> bytes; bool ok; } cases[] = {
      {"", {}, true},          {"00ff7A", {0x00, 0xFF, 0x7A}, true},
      {"-1", {}, false},       {"+1", {}, false},     {"0x12", {}, false},
      {"123", {}, false},      {"12 34", {}, false},  {"1g", {}, false},
  };
  for (auto& c : cases) {
    auto got = ParseHexBytes(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.bytes) << c.text;
    }
  }
}

TEST(Search, RomCodesAsTyped) {
  const RomCode code{0x14, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00};
  RomCode with_crc = code;
  with_crc[7] = Crc8(code.data(), 7);
  EXPECT_EQ(ParseRomCode("14A1B2C3D4E5F6"), with_crc) << "14 digits: the CRC is added";
  EXPECT_EQ(ParseRomCode("14 A1 B2 C3 D4 E5 F6 00"), code) << "16 digits: as given";
  EXPECT_TRUE(RomCrcValid(with_crc));
  EXPECT_FALSE(RomCrcValid(code));
  for (const char* bad : {"-1A1B2C3D4E5F6", "14A1B2C3D4E5F", "14A1B2C3D4E5F6000", "0x14A1B2C3D4E5F6", ""})
    EXPECT_FALSE(ParseRomCode(bad)) << bad;
}

TEST(Search, RomTextRoundTrip) {
  RomCode code{0x14, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x5B};
  EXPECT_EQ(RomText(code), "14 D4 C3 B2 A1 00 00 5B ");
  EXPECT_EQ(ParseRomText("14 d4 C3 B2 A1 00 00 5B "), code);
  EXPECT_FALSE(ParseRomText("14 D4 C3"));
  EXPECT_FALSE(ParseRomText("14 D4 C3 B2 A1 00 00 5G "));
}

// ROM codes as other 1-Wire tools print them, from published codes: the
// worked example of Maxim's application note 27 (02 1C B8 01 00 00 00 A2),
// the device OWFS's documentation names (10.67C6697351FF.8D), and a
// DS18B20's code.
TEST(RomForms, EveryToolsFormReadsAsTheSameCode) {
  const RomCode an27{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
  const RomCode owfs_doc{0x10, 0x67, 0xC6, 0x69, 0x73, 0x51, 0xFF, 0x8D};
  const RomCode ds18b20{0x28, 0xFF, 0x4C, 0x0A, 0x63, 0x16, 0x03, 0x7E};
  struct Case { const char* text; RomCode rom; } cases[] = {
      {"021CB801000000A2", an27},         // this tool's 16 digits
      {"021CB801000000", an27},           // 14, the CRC added
      {"02 1C B8 01 00 00 00 A2", an27},  // as the ROM list shows it
      {"02.1CB801000000", an27},          // OWFS f.i
      {"02.1cb801000000.a2", an27},       // OWFS f.i.c, lower case
      {"02.1CB801000000A2", an27},        // OWFS f.ic
      {"021CB801000000.A2", an27},        // OWFS fi.c
      {"02-00000001b81c", an27},          // Linux sysfs
      {"02-00000001B81C", an27},
      {"02.00000001b81c.a2", an27},       // Linux's kernel messages: the CRC tells the order
      {"10.67C6697351FF.8D", owfs_doc},
      {"10.67C6697351FF", owfs_doc},
      {"  28-0316630a4cff\t", ds18b20},
      {"28.FF4C0A631603.7E", ds18b20},
  };
  for (const Case& c : cases) {
    const Result<RomCode> got = ParseRomCodeAnyForm(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.reason();
    EXPECT_EQ(got.value(), c.rom) << c.text;
  }
  EXPECT_EQ(RomOwfsName(an27), "02.1CB801000000");
  EXPECT_EQ(RomLinuxW1Name(an27), "02-00000001b81c");
  EXPECT_EQ(RomLinuxW1Name(ds18b20), "28-0316630a4cff");
  EXPECT_EQ(RomOwfsName(owfs_doc), "10.67C6697351FF");
}

TEST(RomForms, EachFormRoundTrips) {
  for (uint64_t serial : {0x000000000001ull, 0x0000A1B2C3D4ull, 0xFFFFFFFFFFFFull, 0x123456789ABCull}) {
    RomCode rom{0x2D};
    for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
    rom[7] = Crc8(rom.data(), 7);
    for (const std::string& text : {RomHex(rom), RomOwfsName(rom), RomLinuxW1Name(rom),
                                    RomOwfsName(rom) + "." + HexText(rom[7])}) {
      EXPECT_EQ(ParseRomCodeAnyForm(text).value(), rom) << text;
    }
  }
  // 16 digits stay as given, as ParseRomCode takes them: a device whose code
  // fails its CRC can still be named.
  const RomCode bad_crc{0x14, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00};
  EXPECT_EQ(ParseRomCodeAnyForm("14A1B2C3D4E5F600").value(), bad_crc);
}

TEST(RomForms, ACrcThatDoesNotFitAndMalformedCodesAreRefused) {
  struct Case { const char* text; const char* says; } cases[] = {
      {"02.1CB801000000.A3", "fits neither 02.1CB801000000 (OWFS, CRC A2) nor 02-1cb801000000 (Linux w1, CRC"},
      {"02.1CB801000000A3", "the CRC A3 does not fit the code, whose CRC is A2"},
      {"021CB801000000.A3", "the CRC A3 does not fit"},
      // Both readings have CRC 20: 2D F7 00 00 00 00 00 and 2D 00 00 00 00 00 F7.
      {"2D.F70000000000.20", "ambiguous"},
      {"02-00000001b81", "Linux w1 writes ff-dddddddddddd"},
      {"02-00000001b81c-a2", "Linux w1 writes"},
      {"2-000000001b81c", "Linux w1 writes"},
      {"02..1CB801000000", "hex digits between the dots"},
      {"02.1CB80100000", "hex digits between the dots"},
      {"021C.B801000000", "OWFS writes FF.IIIIIIIIIIII"},
      {"02.1CB801000000.A2.00", "OWFS writes"},
      {"02.1CB8010000.00.A2", "OWFS writes"},
      {"021CB8010000", "16 hex digits"},
      {"", "16 hex digits"},
      {"0x021CB801000000", "16 hex digits"},
  };
  for (const Case& c : cases) {
    const Result<RomCode> got = ParseRomCodeAnyForm(c.text);
    EXPECT_FALSE(got.ok()) << c.text;
    EXPECT_NE(got.reason().find(c.says), std::string::npos) << c.text << ": " << got.reason();
  }
}

// One table walks a command line: a value after the option or after an
// equals sign, an empty value taken for none, operands in order, and the
// help's column kept or, past it, a line of its own.
// A mistyped word's likely meaning: one that starts with it, or one a
// letter or two away; nothing for a word far from all of them.
TEST(OptionTable, TheClosestWordToAMistypedOne) {
  const std::vector<std::string> known = {"--quiet", "--offset", "--format", "--force", "scan", "status", "write"};
  const std::pair<const char*, const char*> cases[] = {
      {"--quite", "--quiet"}, {"--ofset", "--offset"}, {"--form", "--format"}, {"scna", "scan"},
      {"wirte", "write"},     {"stauts", "status"},    {"--frobnicate", ""},   {"-x", ""},
      {"xyz", ""},            {"--forc", "--force"},
  };
  for (const auto& [typed, meant] : cases) EXPECT_EQ(ClosestWord(typed, known), meant) << typed;
}

TEST(OptionTable, WalksACommandLineAndListsItsRows) {
  std::string port, log;
  bool quiet = false;
  const OptionTable table({
      {.name = "--port", .value = "NAME", .help = "the port\nand more\n",
       .set = [&](const std::string& v) -> Result<void> {
         port = v;
         return v == "bad" ? Refused("--port refuses bad") : Result<void>();
       }},
      {.name = "--quiet", .alias = "-q", .help = "no progress\n", .set = [&](const std::string&) -> Result<void> {
         quiet = true;
         return {};
       }},
      {.name = "--a-long-option-name", .value = "LOG", .help = "past the column\n",
       .refusal = "give it a file", .set = [&](const std::string& v) -> Result<void> {
         log = v;
         return {};
       }},
  });
  const struct {
    std::vector<std::string> args;
    std::string why, port, operands;
  } cases[] = {
      {{"--port", "COM3", "scan"}, "", "COM3", "scan"},
      {{"--port=COM4", "-q", "read", "-"}, "", "COM4", "read -"},
      {{"--port"}, "--port needs a value (an empty one is none)", "", ""},
      {{"--port", "", "scan"}, "--port needs a value (an empty one is none)", "", ""},
      {{"--port="}, "--port needs a value (an empty one is none)", "", ""},
      {{"--port=bad"}, "--port refuses bad", "bad", ""},
      {{"--quiet=yes"}, "--quiet takes no value", "", ""},
      {{"-x"}, "unknown option -x", "", ""},
      {{"--a-long-option-name"}, "give it a file", "", ""},
      {{"--port", "P", "write", "--", "-x.bin", "--quiet", "--"}, "", "P", "write -x.bin --quiet --"},
  };
  for (const auto& c : cases) {
    port.clear();
    std::string operands;
    const Result<void> parsed = table.Parse(c.args, [&](const std::string& w) -> Result<void> {
      operands += (operands.empty() ? "" : " ") + w;
      return {};
    });
    EXPECT_EQ(parsed.reason(), c.why) << c.args[0];
    EXPECT_EQ(port, c.port) << c.args[0];
    if (c.why.empty()) {
      EXPECT_EQ(operands, c.operands) << c.args[0];
    }
  }
  EXPECT_EQ(table.Help(16),
            "  --port NAME   the port\n"
            "                and more\n"
            "  -q, --quiet   no progress\n"
            "  --a-long-option-name LOG\n"
            "                past the column\n");
}
