#include "os/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvalen {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

std::string UserDataFolder() {
  const std::optional<std::string> data = EnvironmentVariable("XDG_DATA_HOME");
  if (data && !data->empty() && (*data)[0] == '/') return *data + "/corvalen";
  const std::optional<std::string> home = EnvironmentVariable("HOME");
  return (home && !home->empty() ? *home : std::string(".")) + "/.local/share/corvalen";
}

FileStatus MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) {
      return {FileStatus::kCreate, errno, {}};
    }
  }
  return {};
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::optional<std::string> SymbolicLinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

FileStatus PointSymbolicLink(const std::string& link, const std::string& target) {
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return {FileStatus::kCreate, 0, "exists and is no symbolic link; not replaced"};
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) return {FileStatus::kCreate, errno, {}};
  return {};
}

bool RemoveName(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace corvalen
