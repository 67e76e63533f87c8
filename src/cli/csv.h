// The one CSV reader and writer of corvalen-cli, after RFC 4180: cells
// separated by commas, a cell in double quotes may hold commas, line breaks
// and doubled quotes (""), lines end in LF or CRLF. What a spreadsheet saves
// reads back as it was written; what this tool writes (logs, spill files,
// job export) reads back cell for cell.
//
// Beyond the RFC, as people write these files by hand: a byte-order mark
// before the first line is skipped, blank lines and (where asked) lines
// whose first cell starts with # are no records, and an unquoted cell loses
// the blanks around it (a quoted one keeps them).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvalen::cli {

struct CsvRecord {
  int line = 0;  // the line it starts on, from 1
  std::vector<std::string> cells;
};

// Every record of `text`, or why not with the line at fault (a quote left
// open, text after a closing quote, a quote inside an unquoted cell).
// `comments`: lines whose first cell starts with # are skipped.
Result<std::vector<CsvRecord>> ParseCsv(std::string_view text, bool comments);

// The records of the file at `path`, read whole (one larger than `largest`
// bytes is refused), with `path` and the line in any refusal.
Result<std::vector<CsvRecord>> ReadCsvFile(const std::string& path, size_t largest, bool comments);

// `value` as a CSV cell: in quotes, its quotes doubled, when it holds a
// comma, a quote or a line break, or begins or ends with a blank.
std::string CsvCell(const std::string& value);

}  // namespace corvalen::cli
