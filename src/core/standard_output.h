// The standard streams as every program of ours uses them: the exit status
// of a program that has printed its help or version (a text that could not
// be written, a full disk, a closed pipe, is a failure, as it is for every
// command's results), and a stream read whole up to a limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace corvalen {

constexpr int kExitOutputLost = 7;

// Flushes standard output; 0 if everything printed reached it, else
// kExitOutputLost after saying so on standard error.
inline int StandardOutputStatus(const char* program) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%s: cannot write to standard output\n", program);
  return kExitOutputLost;
}

// `in`'s bytes to its end, at most `max_bytes` + 1 of them so that a caller
// can tell too many; false on a read error. `in` is read as it was opened.
inline bool ReadStream(std::FILE* in, size_t max_bytes, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buf[4096];
  while (out->size() <= max_bytes) {
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    out->insert(out->end(), buf, buf + n);
    if (n < sizeof buf) return !std::ferror(in);
  }
  return true;
}

}  // namespace corvalen
