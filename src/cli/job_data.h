// What a programming station writes into each chip: a template whose
// fields are filled per chip, a CSV that maps ROM codes or the running index
// to data, or the same bytes for every chip.
//
// A template is fields separated by blanks, their bytes one after another:
//   A1B2C3                 fixed bytes, two hex digits each
//   serial(START,STEP,W)   START + STEP x n as W bytes (1-8), most significant
//                          first, where n counts the chips the run took
//                          before this one (failed ones included, so that no
//                          number is ever given twice)
//   serial-text(START,STEP,W)  the same number as W decimal digits (ASCII),
//                          zeros in front
//   rom                    the chip's ROM code, 8 bytes, family byte first
//   date                   the day (UTC) as the 8 ASCII digits YYYYMMDD
//   date-bcd               the day as 3 BCD bytes YY MM DD
//   fill(HH)               HH up to the end of the area (data memory or
//                          register); last field only
//
// A CSV holds a line per chip: KEY,DATA[,REGISTER]. KEY is a ROM code in any
// form --rom takes, or a decimal running index (1 for the first chip the run
// takes). DATA and REGISTER are hex bytes (blanks allowed) or a file's path
// (raw bytes; a path made of hex digits alone is written ./NAME); either may
// be empty. A cell may be quoted as RFC 4180 has it ("a, b.bin", a doubled
// "" for a quote; see cli/csv.h). Blank lines, lines starting with # and a
// first line whose KEY is "rom" or "index" are skipped.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/csv.h"
#include "cli/options.h"
#include "core/onewire.h"
#include "core/result.h"

namespace corvalen::cli {

class DataTemplate {
 public:
  // Takes `text`, or says why it is no template.
  Result<void> Parse(const std::string& text);
  bool empty() const { return fields_.empty(); }
  // The bytes for chip number `n` (from 0), `room` bytes being left in the
  // area from where they go (what fill() fills up to); `day` is YYYYMMDD.
  // Fails with why not (a serial number that does not fit its width).
  Result<void> Fill(int64_t n, const RomCode& rom, int day, int room, std::vector<uint8_t>* out) const;

 private:
  struct Field {
    enum Kind { kBytes, kSerial, kSerialText, kRom, kDate, kDateBcd, kFill } kind;
    std::vector<uint8_t> bytes;  // kBytes; kFill's one byte
    int64_t start = 0, step = 0;
    int width = 0;
  };
  std::vector<Field> fields_;
};

struct ChipBytes {
  std::optional<std::vector<uint8_t>> data;
  std::optional<std::vector<uint8_t>> reg;
};

class DataTable {
 public:
  // Reads the CSV at `path`; the files it names hold their bytes in
  // `format` (Intel HEX data placed from `offset`, a register's from 0).
  // Fails with why not (the line at fault named).
  Result<void> Load(const std::string& path, Options::Format format = Options::Format::kRaw, int offset = 0);
  // The same from the records of the CSV at `path`, read already.
  Result<void> LoadRecords(const std::string& path, const std::vector<CsvRecord>& records,
                    Options::Format format = Options::Format::kRaw, int offset = 0);
  // The row for `rom`, else the one for the running index `index` (from 1).
  const ChipBytes* Find(const RomCode& rom, int index) const;
  // Every row, with its key as the file gives it (a ROM code, or #index).
  std::vector<std::pair<std::string, const ChipBytes*>> Rows() const;

 private:
  std::map<RomCode, ChipBytes> by_rom_;
  std::map<int, ChipBytes> by_index_;
};

// Today (UTC) as YYYYMMDD.
int TodayUtc();

}  // namespace corvalen::cli
