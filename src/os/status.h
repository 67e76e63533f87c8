// How a call into the system went, the one way the os layer says it: the
// step where it stopped (Step{} when it did not), the system's own code
// (errno, or GetLastError() on Windows) and a note where the fault is not
// the system's (a FIFO named like a dump, another program's lock file) or
// says more than its code.
#pragma once
#include <string>

namespace corvalen {

// The system's words for an error code ("No space left on device"), empty
// for 0.
std::string SystemErrorText(int error);

template <class Step>
struct Status {
  Step step{};
  int error = 0;
  std::string note;

  bool ok() const { return step == Step{}; }
  // The note where there is one, else the system's words for its code.
  std::string Reason() const { return note.empty() ? SystemErrorText(error) : note; }
};

// The status of a call whose step is said in words ("cannot open a
// pseudo-terminal"), empty when it did not stop.
struct SystemStatus : Status<std::string> {
  // "STEP: REASON", as the user is told it.
  std::string Text() const { return step + ": " + Reason(); }
};

}  // namespace corvalen
