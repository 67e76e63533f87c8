// What corvalen-cli says, and where: results on stdout, errors on stderr,
// progress on stderr only when it is a terminal (and not --quiet), and
// questions only where somebody can answer them.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corvalen::cli {

class Console {
 public:
  // `verbose`: 1 says each step on stderr, 2 also traces the adapter's bytes.
  explicit Console(bool quiet, int verbose = 0);

  void Result(const std::string& line);         // stdout; stderr once JsonOnly()
  // From here on standard output carries JSON alone (Json's lines): the
  // text results go to stderr instead.
  void JsonOnly() { json_only_ = true; }
  void Json(const std::string& line);           // stdout
  // False once a result could not be written (a full disk, a closed pipe).
  bool results_written() const { return results_written_; }
  void Error(const std::string& line);          // stderr, "corvalen-cli: " first
  // A note on the run (what answered on the port), as an error is written;
  // nothing with --quiet.
  void Note(const std::string& line) {
    if (!quiet_) Error(line);
  }
  // A step begun ("reading for the backup"): said on stderr with -v.
  void Step(const std::string& what);
  // A line of the adapter's byte trace (-vv), on stderr as it stands.
  void Trace(const std::string& line);
  int verbose() const { return verbose_; }
  // A progress line that rewrites itself; nothing unless stderr is a
  // terminal. With -v its `what` is said as a step when it changes.
  void Progress(const std::string& what, int percent);
  // A status line that rewrites itself (a station's running count); the same.
  void Status(const std::string& text);
  void EndProgress();
  // True when stdin and stderr are terminals, so a question can be put.
  bool CanAsk() const;
  // Puts a question on stderr; true only for the answer "yes" (or "y").
  bool Ask(const std::string& question);
  // True when the locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG).
  bool utf8() const { return utf8_; }

  // Several stations in one process, a thread each: Lanes names them all;
  // each thread then says which it is (SetLane). Every result line starts
  // with its lane's name, and a terminal shows a status line a lane, each
  // rewritten by its own progress and status.
  void Lanes(const std::vector<std::string>& names);
  static void SetLane(const std::string& name);

 private:
  // The lanes' status lines, drawn again; the mutex held.
  void DrawLanes();
  std::string Prefixed(const std::string& line) const;

  std::recursive_mutex mutex_;
  std::vector<std::string> lane_names_;
  std::map<std::string, std::string> lane_text_;
  int lines_drawn_ = 0;
  bool quiet_;
  int verbose_;
  std::string last_step_;
  bool progress_;
  bool utf8_;
  bool progress_shown_ = false;
  bool results_written_ = true;
  bool json_only_ = false;
};

// The window's layout of a dump, for a terminal: address, hex pairs and the
// characters: Windows-1251 as UTF-8 when `utf8`, else printable ASCII only.
// Characters a terminal could take for a control sequence, and those the
// character set cannot show, print as '.'. The addresses count from
// `first_address`; a last line of fewer than eight bytes shows only those.
std::vector<std::string> DumpLines(const std::vector<uint8_t>& bytes, bool utf8, int first_address = 0);

}  // namespace corvalen::cli
