// Dump files as the window names them (UTF-8 paths). File failures are
// thrown as FileError with the texts "Cannot open file %s", "Cannot create
// file %s" and "Cannot write file %s"; the system's reason travels with it
// for the details and the log.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalen {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// At most `max_bytes` from the start of the file; throws FileError.
std::vector<uint8_t> ReadDumpFile(const std::string& path, int max_bytes);
// Writes `bytes` so that a failure leaves the old file as it was (see
// WriteFileSafely). Throws FileError.
void WriteDumpFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace corvalen
