// Lines another program or a person sends to a running program: read from a
// named pipe (FIFO) that anyone allowed may write whole lines to, as
// `echo remove all > PATH`, or from standard input. For the simulated
// gateway's control. POSIX only.
#pragma once
#include <string>
#include <vector>

#include "os/status.h"

namespace corvalen {

class LineInput {
 public:
  LineInput() = default;
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // Makes `path` a named pipe that only this user may write (and removes it
  // again on Close) when nothing is there, or takes the named pipe that is
  // there; anything else at `path` is refused. The pipe is held open for
  // reading and writing, so that it never ends when a writer closes it and
  // a writer never waits for a reader. A failure's step is the path.
  SystemStatus OpenNamedPipe(const std::string& path);
  // Reads standard input, which ends when it is closed (Ctrl-D on a terminal).
  void OpenStandardInput();
  // Waits up to `timeout_ms` for input, then appends every whole line that
  // has come, without its line end (LF or CR LF), to `lines`. False once the
  // input has ended or failed; a last line without its end comes with that.
  bool ReadLines(int timeout_ms, std::vector<std::string>* lines);
  void Close();

 private:
  int fd_ = -1;
  bool owns_fd_ = false;
  std::string made_path_;  // the pipe this side made, removed on Close
  std::string partial_;
};

}  // namespace corvalen
