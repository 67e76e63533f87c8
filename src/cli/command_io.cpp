#include "cli/command_io.h"

#include <algorithm>
#include <ctime>

#include "core/chips.h"
#include "core/hex_text.h"
#include "core/intel_hex.h"
#include "os/terminal.h"
#include "os/file_io.h"
#include "os/folders.h"

namespace corvalen::cli {

std::string BackupFolder(const Options& o) {
  if (!o.backup_dir.empty()) return o.backup_dir;
  if (std::optional<std::string> dir = EnvironmentVariable("CORVALEN_BACKUP_DIR"); dir && !dir->empty()) return *dir;
  return UserDataFolder() + kFolderSeparator + "backups";
}

std::string BackupPlace(const Options& o, const RomCode& rom, const std::string& what) {
  return BackupFolder(o) + kFolderSeparator + RomHex(rom) + "-TIME-" + what + ".bin";
}

std::vector<std::string> ChangeLines(int start, const std::vector<uint8_t>& now, const std::vector<uint8_t>& next) {
  std::vector<std::string> lines;
  const bool wide = start + static_cast<int>(next.size()) > 0x100;
  for (const Difference& d : Differences(start, next, now)) {
    const std::string address =
        (wide ? HexText(static_cast<uint8_t>(d.address >> 8)) : "") + HexText(static_cast<uint8_t>(d.address));
    lines.push_back("  address " + address + ": " + HexText(d.read) + " -> " + HexText(d.wanted));
  }
  return lines;
}

namespace {

size_t LargestMemory() {
  int largest = 0;
  for (const ChipDescription& c : KnownChips()) largest = std::max(largest, c.address_space);
  return static_cast<size_t>(largest);
}

std::string TooLargeText(const std::string& name) {
  return name + " holds more than " + std::to_string(kLargestDataFile >> 20) +
         " MiB, far more than any chip's memory takes";
}

}  // namespace

Result<std::vector<uint8_t>> ReadDataFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FileStatus s = ReadFileStart(path, kLargestDataFile + 1, &bytes); !s.ok())
    return Result<std::vector<uint8_t>>::Failed("cannot read " + path + ": " + s.Reason());
  if (bytes.size() > kLargestDataFile) return Result<std::vector<uint8_t>>::Failed(TooLargeText(path));
  return bytes;
}

int LoadInput(const Options& o, Console& con, std::vector<uint8_t>* bytes) {
  if (o.hex) {
    *bytes = *o.hex;
    return kExitOk;
  }
  // The whole file: a part of it would be written as if it were all.
  if (o.input == "-") {
    if (!ReadStandardInput(kLargestDataFile, bytes)) {
      con.Error("cannot read standard input");
      return kExitFile;
    }
    if (bytes->size() > kLargestDataFile) {
      con.Error(TooLargeText("standard input"));
      return kExitFile;
    }
  } else {
    Result<std::vector<uint8_t>> read = ReadDataFile(o.input);
    if (!read.ok()) {
      con.Error(read.reason());
      return kExitFile;
    }
    *bytes = std::move(read).value();
  }
  if (const Result<void> decoded = DecodeData(InputName(o), o.format, o.offset.value_or(0), bytes); !decoded.ok()) {
    con.Error(decoded.reason());
    return kExitFile;
  }
  return kExitOk;
}

Result<void> DecodeData(const std::string& name, Options::Format format, int offset, std::vector<uint8_t>* bytes) {
  if (format == Options::Format::kHex) {
    Result<std::vector<uint8_t>> parsed = ParseHexDataText(std::string(bytes->begin(), bytes->end()));
    if (!parsed.ok()) return Refused(name + " is no hex text: " + parsed.reason());
    *bytes = std::move(parsed).value();
  } else if (format == Options::Format::kIntelHex) {
    // The image from the offset to the highest address a record gives.
    const uint32_t base = static_cast<uint32_t>(offset);
    const size_t room = LargestMemory() > base ? LargestMemory() - base : 0;
    Result<IntelHexImage> read = ReadIntelHex(std::string(bytes->begin(), bytes->end()), base, room, 0xFF);
    if (!read.ok()) return Refused(name + ": " + read.reason());
    IntelHexImage& image = read.value();
    size_t end = image.bytes.size();
    if (!image.gaps.empty() && image.gaps.back().end == end) end = image.gaps.back().start;
    for (const ByteRange& gap : image.gaps) {
      if (gap.start < end)
        return Refused(name + ": no record gives address " + AddressText(static_cast<int>(base + gap.start)));
    }
    image.bytes.resize(end);
    *bytes = std::move(image.bytes);
  }
  return {};
}

int SaveOutput(const Options& o, Console& con, const std::vector<uint8_t>& bytes, int address,
               const std::string& what) {
  std::vector<uint8_t> out = bytes;
  if (o.format != Options::Format::kRaw) {
    const std::string text =
        o.format == Options::Format::kHex ? HexDataText(bytes) : WriteIntelHex(bytes, static_cast<uint32_t>(address));
    out.assign(text.begin(), text.end());
  }
  if (o.output == "-") {
    if (WriteStandardOutput(out)) return kExitOk;
    con.Error("cannot write to standard output");
    return kExitFile;
  }
  bool device = false;
  if (FileStatus f = WriteOutputFile(o.output, out, &device); !f.ok()) {
    con.Error("cannot write " + o.output + ": " + f.Reason());
    return kExitFile;
  }
  if (device) con.Note(what + " saved to " + o.output);
  else con.Result(what + " saved to " + o.output);
  return kExitOk;
}

std::string InputName(const Options& o) { return o.hex ? "--hex" : o.input == "-" ? "standard input" : o.input; }

int WrongSizeExit(const Options& o) { return o.hex ? kExitUsage : kExitFile; }

std::string SaveBackup(const Options& o, Console& con, const RomCode& rom, const std::string& what,
                       const std::vector<uint8_t>& bytes) {
  const std::string folder = BackupFolder(o);
  if (FileStatus made = MakeFolders(folder); !made.ok()) {
    con.Error("backup folder " + folder + ": " + made.Reason());
    return {};
  }
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", std::gmtime(&now));
  const std::string stem = folder + kFolderSeparator + RomHex(rom) + "-" + stamp + "-" + what;
  std::string path = stem + ".bin";
  for (int n = 2; PathExists(path); ++n) path = stem + "-" + std::to_string(n) + ".bin";
  if (FileStatus s = WriteFileSafely(path, bytes); !s.ok()) {
    con.Error("cannot write backup " + path + ": " + s.Reason());
    return {};
  }
  return path;
}

std::vector<Difference> Differences(int start, const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& got) {
  std::vector<Difference> out;
  for (size_t k = 0; k < wanted.size() && k < got.size(); ++k) {
    if (got[k] != wanted[k]) out.push_back({start + static_cast<int>(k), wanted[k], got[k]});
  }
  return out;
}

std::string DifferenceLine(const Difference& d, bool wide) {
  const std::string address =
      (wide ? HexText(static_cast<uint8_t>(d.address >> 8)) : "") + HexText(static_cast<uint8_t>(d.address));
  return "  address " + address + ": wanted " + HexText(d.wanted) + ", read " + HexText(d.read);
}

std::string AddressText(int address) {
  return HexText(static_cast<uint8_t>(address >> 8)) + HexText(static_cast<uint8_t>(address)) + "h";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00" + HexText(u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace corvalen::cli
