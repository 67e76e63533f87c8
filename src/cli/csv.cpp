#include "cli/csv.h"

#include <cstdint>

#include "os/file_io.h"

namespace corvalen::cli {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string LineText(int line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

Result<std::vector<CsvRecord>> ParseCsv(std::string_view text, bool comments) {
  using Records = Result<std::vector<CsvRecord>>;
  std::vector<CsvRecord> records;
  size_t at = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  int line = 1;
  const size_t end = text.size();
  // Past the line break at `at` (LF or CRLF), when there is one.
  auto line_break = [&]() {
    if (at < end && text[at] == '\r' && at + 1 < end && text[at + 1] == '\n') ++at;
    if (at < end && text[at] == '\n') {
      ++at;
      ++line;
      return true;
    }
    return at == end;
  };
  while (at < end) {
    // A blank line, or a comment, is no record.
    size_t first = at;
    while (first < end && (Blank(text[first]) || text[first] == '\r')) ++first;
    if (first == end || text[first] == '\n' || (comments && text[first] == '#')) {
      while (at < end && text[at] != '\n') ++at;
      if (at < end) ++at, ++line;
      continue;
    }
    CsvRecord record;
    record.line = line;
    for (bool more = true; more;) {
      while (at < end && Blank(text[at])) ++at;
      std::string cell;
      if (at < end && text[at] == '"') {
        const int opened = line;
        ++at;
        for (;;) {
          if (at == end) return Records::Failed(LineText(opened) + "a quote opened here is never closed");
          const char c = text[at++];
          if (c == '"') {
            if (at < end && text[at] == '"') {
              cell += '"';
              ++at;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          cell += c;
        }
        while (at < end && Blank(text[at])) ++at;
        if (at < end && text[at] != ',' && text[at] != '\n' && text[at] != '\r')
          return Records::Failed(LineText(line) + "text after a closing quote (a quote in a cell is written \"\")");
      } else {
        while (at < end && text[at] != ',' && text[at] != '\n') {
          if (text[at] == '"')
            return Records::Failed(LineText(line) +
                                   "a quote inside a cell that does not start with one (quote the whole cell)");
          cell += text[at++];
        }
        while (!cell.empty() && (Blank(cell.back()) || cell.back() == '\r')) cell.pop_back();
      }
      record.cells.push_back(std::move(cell));
      if (at < end && text[at] == ',') {
        ++at;
      } else if (line_break()) {
        more = false;
      } else {
        return Records::Failed(LineText(line) + "a carriage return after a closing quote");
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<CsvRecord>> ReadCsvFile(const std::string& path, size_t largest, bool comments) {
  using Records = Result<std::vector<CsvRecord>>;
  // The whole file, or none of it: a row cut short would be taken as if it
  // were whole, and the rows after it dropped.
  std::vector<uint8_t> raw;
  if (FileStatus s = ReadFileStart(path, largest + 1, &raw); !s.ok())
    return Records::Failed("cannot read " + path + ": " + s.Reason());
  if (raw.size() > largest)
    return Records::Failed(path + " is larger than " + std::to_string(largest >> 20) +
                           " MiB: split it into smaller files");
  Records parsed = ParseCsv(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), comments);
  if (!parsed.ok()) return Records::Failed(path + " " + parsed.reason());
  return parsed;
}

std::string CsvCell(const std::string& value) {
  const bool edge_blank = !value.empty() && (Blank(value.front()) || Blank(value.back()));
  if (!edge_blank && value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace corvalen::cli
