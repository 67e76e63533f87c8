#include "core/onewire.h"

#include <algorithm>
#include <vector>

#include "core/hex_text.h"

namespace corvalen {
namespace {

constexpr int kSerialDigits = 12;

// A code from its family and bytes 1-6 as `serial` holds them: in code
// order (OWFS) or reversed (Linux w1's 48-bit number, most significant
// byte first).
RomCode FromParts(uint8_t family, const std::vector<uint8_t>& serial, bool reversed) {
  RomCode rom{};
  rom[0] = family;
  for (int i = 0; i < 6; ++i) rom[1 + i] = serial[reversed ? 5 - i : i];
  rom[7] = Crc8(rom.data(), 7);
  return rom;
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == at) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// The dotted forms, as fields between the dots: OWFS's f.i, f.ic, fi.c,
// f.i.c, and Linux's f.i.c with the serial reversed.
Result<RomCode> ParseDotted(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '.');
  std::vector<std::vector<uint8_t>> bytes;
  for (const std::string& p : parts) {
    std::optional<std::vector<uint8_t>> b = ParseHexBytes(p);
    if (!b || b->empty()) return Result<RomCode>::Failed("\"" + text + "\" is no ROM code: hex digits between the dots, two a byte");
    bytes.push_back(*b);
  }
  std::vector<size_t> sizes;
  for (const auto& b : bytes) sizes.push_back(b.size());
  uint8_t family = 0;
  std::vector<uint8_t> serial;
  std::optional<uint8_t> crc;
  if (sizes == std::vector<size_t>{1, 6} || sizes == std::vector<size_t>{1, 7}) {  // f.i, f.ic
    family = bytes[0][0];
    serial.assign(bytes[1].begin(), bytes[1].begin() + 6);
    if (sizes[1] == 7) crc = bytes[1][6];
  } else if (sizes == std::vector<size_t>{7, 1}) {  // fi.c
    family = bytes[0][0];
    serial.assign(bytes[0].begin() + 1, bytes[0].end());
    crc = bytes[1][0];
  } else if (sizes == std::vector<size_t>{1, 6, 1}) {  // f.i.c: OWFS's or Linux's
    family = bytes[0][0];
    serial = bytes[1];
    crc = bytes[2][0];
    const RomCode owfs = FromParts(family, serial, false);
    const RomCode linux_w1 = FromParts(family, serial, true);
    const bool owfs_fits = owfs[7] == *crc, linux_fits = linux_w1[7] == *crc;
    if (owfs_fits && linux_fits && owfs != linux_w1) {
      return Result<RomCode>::Failed("\"" + text + "\" is ambiguous: its CRC fits it as OWFS writes it (" + RomHex(owfs) +
                             ") and as Linux w1 does (" + RomHex(linux_w1) + "); give the 16 hex digits");
    }
    if (owfs_fits) return owfs;
    if (linux_fits) return linux_w1;
    return Result<RomCode>::Failed("\"" + text + "\": the CRC " + HexText(*crc) + " fits neither " + RomOwfsName(owfs) +
                           " (OWFS, CRC " + HexText(owfs[7]) + ") nor " + RomLinuxW1Name(linux_w1) +
                           " (Linux w1, CRC " + HexText(linux_w1[7]) + ")");
  } else {
    return Result<RomCode>::Failed("\"" + text + "\" is no ROM code: OWFS writes FF.IIIIIIIIIIII, with or without .CC");
  }
  const RomCode rom = FromParts(family, serial, false);
  if (crc && *crc != rom[7]) {
    return Result<RomCode>::Failed("\"" + text + "\": the CRC " + HexText(*crc) + " does not fit the code, whose CRC is " +
                           HexText(rom[7]));
  }
  return rom;
}

// Linux's sysfs name: ff-dddddddddddd.
Result<RomCode> ParseDashed(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '-');
  std::optional<std::vector<uint8_t>> family, serial;
  if (parts.size() == 2 && parts[1].size() == kSerialDigits) {
    family = ParseHexBytes(parts[0]);
    serial = ParseHexBytes(parts[1]);
  }
  if (!family || family->size() != 1 || !serial) {
    return Result<RomCode>::Failed("\"" + text + "\" is no ROM code: Linux w1 writes ff-dddddddddddd");
  }
  return FromParts((*family)[0], *serial, true);
}

}  // namespace

OpResult ResetSelect(BusMaster& bus, const RomCode& rom) {
  return bus.ResetSelect(rom.data());
}

uint8_t Crc8(const uint8_t* data, size_t n, uint8_t crc) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ b) & 1) != 0;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

uint16_t Crc16(const uint8_t* data, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string RomText(const RomCode& code) {
  std::string text;
  for (uint8_t b : code) text += HexText(b) + " ";
  return text;
}

std::string RomHex(const RomCode& code) {
  std::string text;
  for (uint8_t b : code) text += HexText(b);
  return text;
}

std::optional<RomCode> ParseRomText(const std::string& text) {
  RomCode code{};
  for (size_t i = 0; i < code.size(); ++i) {
    if (text.size() < 3 * i + 2) return std::nullopt;
    std::optional<uint8_t> b = ParseHexPair(text.substr(3 * i, 2));
    if (!b) return std::nullopt;
    code[i] = *b;
  }
  return code;
}

std::optional<RomCode> ParseRomCode(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(digits);
  if (!bytes || (bytes->size() != 7 && bytes->size() != 8)) return std::nullopt;
  RomCode rom{};
  std::copy(bytes->begin(), bytes->end(), rom.begin());
  if (bytes->size() == 7) rom[7] = Crc8(rom.data(), 7);
  return rom;
}

std::string RomOwfsName(const RomCode& code) {
  std::string text = HexText(code[0]) + ".";
  for (int i = 1; i <= 6; ++i) text += HexText(code[i]);
  return text;
}

std::string RomLinuxW1Name(const RomCode& code) {
  std::string text = HexText(code[0]) + "-";
  for (int i = 6; i >= 1; --i) text += HexText(code[i]);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

Result<RomCode> ParseRomCodeAnyForm(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  const std::string t = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (t.find('-') != std::string::npos) return ParseDashed(t);
  if (t.find('.') != std::string::npos) return ParseDotted(t);
  if (std::optional<RomCode> rom = ParseRomCode(t)) return *rom;
  return Result<RomCode>::Failed("\"" + t + "\" is no ROM code: 16 hex digits (or 14, and the CRC is added), "
                                 "OWFS's 14.D4C3B2A10000 or Linux w1's 14-0000a1b2c3d4");
}

}  // namespace corvalen
