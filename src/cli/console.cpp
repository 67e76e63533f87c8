#include "cli/console.h"


#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core/cp1251.h"
#include "core/dump_layout.h"
#include "core/hex_text.h"
#include "os/terminal.h"

namespace corvalen::cli {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// C0 and C1 controls, DEL, and the code page's one unassigned byte.
bool Printable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

}  // namespace

Console::Console(bool quiet, int verbose)
    : quiet_(quiet), verbose_(verbose), progress_(!quiet && IsTerminal(StandardStream::kError)), utf8_(TextIsUtf8()) {}

namespace {
thread_local std::string current_lane;
}  // namespace

void Console::Lanes(const std::vector<std::string>& names) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  lane_names_ = names;
}

void Console::SetLane(const std::string& name) { current_lane = name; }

std::string Console::Prefixed(const std::string& line) const {
  return lane_names_.empty() || current_lane.empty() ? line : current_lane + ": " + line;
}

void Console::Json(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EndProgress();
  std::cout << line << '\n' << std::flush;
  if (!std::cout) results_written_ = false;
  DrawLanes();
}

void Console::Result(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EndProgress();
  if (json_only_) {
    std::cerr << Prefixed(line) << '\n' << std::flush;
  } else {
    std::cout << Prefixed(line) << '\n' << std::flush;
    if (!std::cout) results_written_ = false;
  }
  DrawLanes();
}

void Console::Error(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EndProgress();
  std::cerr << "corvalen-cli: " << Prefixed(line) << '\n' << std::flush;
  DrawLanes();
}

void Console::Step(const std::string& what) {
  if (verbose_ < 1) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (what == last_step_) return;
  last_step_ = what;
  Error(what);
}

void Console::Trace(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EndProgress();
  std::cerr << Prefixed(line) << '\n' << std::flush;
}

void Console::Progress(const std::string& what, int percent) {
  if (verbose_ >= 1) Step(what);
  if (!progress_) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!lane_names_.empty()) {
    char pc[8];
    std::snprintf(pc, sizeof pc, " %3d%%", percent);
    lane_text_[current_lane] = what + pc;
    DrawLanes();
    return;
  }
  std::fprintf(stderr, "\r%s %3d%%", what.c_str(), percent);
  std::fflush(stderr);
  progress_shown_ = true;
}

void Console::Status(const std::string& text) {
  if (!progress_) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!lane_names_.empty()) {
    lane_text_[current_lane] = text;
    DrawLanes();
    return;
  }
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void Console::DrawLanes() {
  if (!progress_ || lane_names_.empty() || lane_text_.empty()) return;
  // Back to the first lane's line, then each lane's line afresh.
  std::string out = "\r";
  for (int k = 1; k < lines_drawn_; ++k) out += "\033[A";
  for (size_t k = 0; k < lane_names_.size(); ++k) {
    auto t = lane_text_.find(lane_names_[k]);
    out += "\033[K" + lane_names_[k] + ": " + (t == lane_text_.end() ? std::string() : t->second);
    if (k + 1 < lane_names_.size()) out += "\n";
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  lines_drawn_ = static_cast<int>(lane_names_.size());
  progress_shown_ = true;
}

void Console::EndProgress() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!progress_shown_) return;
  std::string out = "\r\033[K";
  for (int k = 1; k < lines_drawn_; ++k) out += "\033[A\033[K";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  lines_drawn_ = 0;
  progress_shown_ = false;
}

bool Console::CanAsk() const { return IsTerminal(StandardStream::kInput) && IsTerminal(StandardStream::kError); }

bool Console::Ask(const std::string& question) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EndProgress();
  std::cerr << question << " [yes/no] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "yes" || answer == "y" || answer == "YES" || answer == "Y";
}

std::vector<std::string> DumpLines(const std::vector<uint8_t>& bytes, bool utf8, int first_address) {
  const int size = static_cast<int>(bytes.size());
  TextEditTarget view(DumpLayout::DefaultText(size));
  for (int k = 0; k < size; ++k) PutByte(view, k, bytes[k]);
  std::vector<std::string> lines;
  const std::string text = view.Text();
  for (int n = 0; n < DumpLayout::LineCount(size); ++n) {
    const std::string line = text.substr(static_cast<size_t>(n) * kLinePitch, kCharColumn + kBytesPerLine);
    const int shown = std::min(kBytesPerLine, size - n * kBytesPerLine);
    const int address = first_address + n * kBytesPerLine;
    std::string out = HexText(static_cast<uint8_t>(address >> 8)) + HexText(static_cast<uint8_t>(address)) +
                      line.substr(4, kCharColumn - 4);
    for (int k = shown; k < kBytesPerLine; ++k) out.replace(DumpLayout::HexPos(k), 2, "  ");
    for (int i = kCharColumn; i < kCharColumn + shown; ++i) {
      const uint8_t b = static_cast<uint8_t>(line[i]);
      if (!utf8) {
        out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        continue;
      }
      const char32_t c = Cp1251ToUnicode(b);
      AppendUtf8(out, Printable(c) ? c : U'.');
    }
    lines.push_back(out);
  }
  return lines;
}

}  // namespace corvalen::cli
