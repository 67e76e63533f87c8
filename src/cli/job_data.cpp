#include "cli/job_data.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>

#include "cli/command_io.h"
#include "cli/csv.h"
#include "core/hex_text.h"
#include "os/file_io.h"

namespace corvalen::cli {
namespace {

// The largest CSV read; a larger one is refused before anything is written.
constexpr size_t kLargestTable = size_t{256} << 20;

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

std::optional<int64_t> ParseInt(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 18) return std::nullopt;
  size_t i = t[0] == '-' ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    n = n * 10 + (t[i] - '0');
  }
  return t[0] == '-' ? -n : n;
}

// "name(a,b,c)": the name and the arguments; false for anything else.
bool Call(const std::string& token, std::string* name, std::vector<std::string>* args) {
  const size_t open = token.find('(');
  if (open == std::string::npos || token.back() != ')') return false;
  *name = token.substr(0, open);
  args->clear();
  std::stringstream list(token.substr(open + 1, token.size() - open - 2));
  for (std::string a; std::getline(list, a, ',');) args->push_back(a);
  return true;
}

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// A CSV field's bytes: hex, or a file's in `format`.
Result<void> FieldBytes(const std::string& field, Options::Format format, int offset,
                        std::optional<std::vector<uint8_t>>* out) {
  if (field.empty()) return {};
  bool hex_only = true;
  for (char c : field) hex_only = hex_only && (std::isxdigit(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c)));
  if (hex_only) {
    Result<std::vector<uint8_t>> parsed = ParseHexDataText(field);
    if (!parsed.ok()) return Refused("\"" + field + "\" is no hex bytes: " + parsed.reason());
    *out = std::move(parsed).value();
    return {};
  }
  Result<std::vector<uint8_t>> read = ReadDataFile(field);
  if (!read.ok()) return Refused(read.reason());
  std::vector<uint8_t> bytes = std::move(read).value();
  if (Result<void> decoded = DecodeData(field, format, offset, &bytes); !decoded.ok()) return decoded;
  *out = std::move(bytes);
  return {};
}

}  // namespace

Result<void> DataTemplate::Parse(const std::string& text) {
  fields_.clear();
  std::stringstream words(text);
  for (std::string token; words >> token;) {
    if (!fields_.empty() && fields_.back().kind == Field::kFill) return Refused("fill() must be the last field");
    Field f{Field::kBytes, {}};
    std::string name;
    std::vector<std::string> args;
    if (token == "rom") {
      f.kind = Field::kRom;
    } else if (token == "date") {
      f.kind = Field::kDate;
    } else if (token == "date-bcd") {
      f.kind = Field::kDateBcd;
    } else if (Call(token, &name, &args) && (name == "serial" || name == "serial-text")) {
      std::optional<int64_t> start, step, width;
      if (args.size() != 3 || !(start = ParseInt(args[0])) || !(step = ParseInt(args[1])) ||
          !(width = ParseInt(args[2])) || *start < 0) {
        return Refused(token + ": " + name + " takes (START,STEP,WIDTH), START 0 or more");
      }
      const int max_width = name == "serial" ? 8 : 18;
      if (*width < 1 || *width > max_width)
        return Refused(token + ": the width is 1 to " + std::to_string(max_width) +
                       (name == "serial" ? " bytes" : " digits"));
      f.kind = name == "serial" ? Field::kSerial : Field::kSerialText;
      f.start = *start;
      f.step = *step;
      f.width = static_cast<int>(*width);
    } else if (Call(token, &name, &args) && name == "fill") {
      std::optional<uint8_t> b;
      if (args.size() != 1 || !(b = ParseHexPair(args[0])))
        return Refused(token + ": fill takes one byte, two hex digits");
      f.kind = Field::kFill;
      f.bytes = {*b};
    } else if (std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(token)) {
      f.bytes = *bytes;
    } else {
      return Refused("\"" + token + "\" is no field (hex bytes, serial(), serial-text(), rom, date, date-bcd, fill())");
    }
    fields_.push_back(f);
  }
  return fields_.empty() ? Refused("the template is empty") : Result<void>();
}

Result<void> DataTemplate::Fill(int64_t n, const RomCode& rom, int day, int room, std::vector<uint8_t>* out) const {
  out->clear();
  for (const Field& f : fields_) {
    switch (f.kind) {
      case Field::kBytes: out->insert(out->end(), f.bytes.begin(), f.bytes.end()); break;
      case Field::kRom: out->insert(out->end(), rom.begin(), rom.end()); break;
      case Field::kDate: {
        const std::string digits = std::to_string(day);
        out->insert(out->end(), digits.begin(), digits.end());
        break;
      }
      case Field::kDateBcd:
        out->push_back(Bcd(day / 10000 % 100));
        out->push_back(Bcd(day / 100 % 100));
        out->push_back(Bcd(day % 100));
        break;
      case Field::kSerial:
      case Field::kSerialText: {
        // Overflow-safe: the number must stay within 0..10^18.
        const long double value = static_cast<long double>(f.start) + static_cast<long double>(f.step) * n;
        if (value < 0 || value > 1e18L) return Refused("serial number out of range for chip " + std::to_string(n + 1));
        const uint64_t v = static_cast<uint64_t>(f.start + f.step * n);
        if (f.kind == Field::kSerial) {
          if (f.width < 8 && v >> (8 * f.width) != 0)
            return Refused("serial number " + std::to_string(v) + " does not fit " + std::to_string(f.width) +
                           " bytes");
          for (int k = f.width - 1; k >= 0; --k) out->push_back(static_cast<uint8_t>(v >> (8 * k)));
        } else {
          std::string digits = std::to_string(v);
          if (static_cast<int>(digits.size()) > f.width)
            return Refused("serial number " + digits + " does not fit " + std::to_string(f.width) + " digits");
          digits.insert(0, f.width - digits.size(), '0');
          out->insert(out->end(), digits.begin(), digits.end());
        }
        break;
      }
      case Field::kFill: {
        const int have = static_cast<int>(out->size());
        if (have < room) out->insert(out->end(), room - have, f.bytes[0]);
        break;
      }
    }
  }
  return {};
}

Result<void> DataTable::Load(const std::string& path, Options::Format format, int offset) {
  Result<std::vector<CsvRecord>> records = ReadCsvFile(path, kLargestTable, true);
  if (!records.ok()) return Refused(records.reason());
  return LoadRecords(path, records.value(), format, offset);
}

Result<void> DataTable::LoadRecords(const std::string& path, const std::vector<CsvRecord>& records,
                                    Options::Format format, int offset) {
  by_rom_.clear();
  by_index_.clear();
  for (const CsvRecord& record : records) {
    const std::string where = path + " line " + std::to_string(record.line) + ": ";
    const std::vector<std::string>& cells = record.cells;
    if (cells.size() < 2 || cells.size() > 3) return Refused(where + "a line is KEY,DATA[,REGISTER]");
    std::string key = cells[0];
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (&record == &records.front() && (key == "rom" || key == "index")) continue;
    ChipBytes row;
    if (Result<void> r = FieldBytes(cells[1], format, offset, &row.data); !r.ok()) return Refused(where + r.reason());
    if (cells.size() == 3) {
      if (Result<void> r = FieldBytes(cells[2], format, 0, &row.reg); !r.ok()) return Refused(where + r.reason());
    }
    if (!row.data && !row.reg) return Refused(where + "no data and no register");
    bool digits = !key.empty();
    for (char c : key) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits && key.size() <= 9) {
      const int index = std::stoi(key);
      if (index < 1) return Refused(where + "the running index starts at 1");
      if (!by_index_.emplace(index, row).second) return Refused(where + "index " + key + " given twice");
      continue;
    }
    const Result<RomCode> rom = ParseRomCodeAnyForm(cells[0]);
    if (!rom.ok()) return Refused(where + cells[0] + " is no ROM code nor index: " + rom.reason());
    if (!by_rom_.emplace(rom.value(), row).second) return Refused(where + RomHex(rom.value()) + " given twice");
  }
  if (by_rom_.empty() && by_index_.empty()) return Refused(path + ": no chips in it");
  return {};
}

const ChipBytes* DataTable::Find(const RomCode& rom, int index) const {
  if (auto r = by_rom_.find(rom); r != by_rom_.end()) return &r->second;
  if (auto i = by_index_.find(index); i != by_index_.end()) return &i->second;
  return nullptr;
}

std::vector<std::pair<std::string, const ChipBytes*>> DataTable::Rows() const {
  std::vector<std::pair<std::string, const ChipBytes*>> rows;
  for (const auto& [rom, row] : by_rom_) rows.emplace_back(RomHex(rom), &row);
  for (const auto& [index, row] : by_index_) rows.emplace_back("index " + std::to_string(index), &row);
  return rows;
}

int TodayUtc() {
  const std::time_t now = std::time(nullptr);
  const std::tm* t = std::gmtime(&now);
  return (t->tm_year + 1900) * 10000 + (t->tm_mon + 1) * 100 + t->tm_mday;
}

}  // namespace corvalen::cli
